// The cost of one poll tick against a plain copy of the same UTF-16 text: on an unchanged
// clipboard (the steady state, ten times a second), and on a new text each tick (read, convert
// to the ANSI code page, search, convert back, compare, follow).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "CodePage.h"
#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "Unit1.h"

namespace {

// With https: the tick searches the text a second time, for "https:" after "http:".
std::u16string MakeText(std::size_t bytes, bool japanese, bool https) {
  const std::u16string ascii = u"see http://example.test/page?q=kumoyari&n=42 and more text; ";
  const std::u16string mixed = u"http://例え.test/ページ を開く 漢字かな交じり and ASCII words; ";
  const std::u16string secure = u"see https://example.test/page?q=kumoyari&n=4 and more text; ";
  const std::u16string secureMixed =
      u"https://例え.test/ページ を開く 漢字かな交じり ASCII words; ";
  const std::u16string& unit =
      https ? (japanese ? secureMixed : secure) : (japanese ? mixed : ascii);
  std::u16string text;
  text.reserve(bytes / 2);
  while (text.size() < bytes / 2) text += unit;
  text.resize(bytes / 2);
  return text;
}

// CPU time of this thread: on a busy machine, time spent waiting for a CPU is not the tick's.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The program on the scripted platform under one ANSI code page, past its first tick.
class Program {
 public:
  explicit Program(unsigned codePage) {
    SetACP(codePage);
    application_.CreateForm(Form1);
    platform_->WebView()->recordAddresses = false;  // the engine's work, not the tick's
    platform_->Advance(100);
  }
  ~Program() {
    Form1 = nullptr;
    SetACP(CP_UTF8);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Copy(std::u16string text) { platform_->TestClipboard().SetText(std::move(text)); }
  void Tick() { platform_->Advance(100); }
  std::size_t Navigations() {
    const auto& calls = platform_->WebView()->Calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
      return call.starts_with(u"Navigate");
    }));
  }
  void ForgetNavigations() { platform_->WebView()->ForgetCalls(); }

 private:
  scripted::ScopedPlatform platform_;
  TApplication application_;
};

void BM_TickUnchanged(benchmark::State& state, unsigned codePage, bool japanese, bool https) {
  const std::u16string text = MakeText(static_cast<std::size_t>(state.range(0)), japanese, https);
  Program program(codePage);
  program.Copy(text);
  program.Tick();  // follows the text once
  for (auto _ : state) program.Tick();
  if (program.Navigations() != 1 || Form1->LastUrl.Length() != text.size())
    state.SkipWithError("the text was not followed once and whole");
}

// Two texts of the same length that differ in their first character, in turn: each is new.
void BM_TickNewText(benchmark::State& state, unsigned codePage, bool japanese, bool https) {
  std::u16string texts[2] = {MakeText(static_cast<std::size_t>(state.range(0)), japanese, https),
                             {}};
  texts[1] = texts[0];
  texts[1].front() = u'!';
  Program program(codePage);
  std::size_t turn = 0;
  std::size_t missed = 0;
  for (auto _ : state) {
    program.ForgetNavigations();
    program.Copy(texts[++turn % 2]);  // the clipboard's own copy is not the tick's work
    const double start = ThreadSeconds();
    program.Tick();
    state.SetIterationTime(ThreadSeconds() - start);
    if (program.Navigations() != 1) ++missed;
  }
  if (missed != 0) state.SkipWithError("a new text was not followed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyText(benchmark::State& state) {
  const std::u16string text = MakeText(static_cast<std::size_t>(state.range(0)), false, false);
  for (auto _ : state) {
    std::u16string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t kSizes[] = {1 << 10, 32 << 10, 1 << 20, 16 << 20};

int Register() {
  struct Variant {
    const char* name;
    unsigned codePage;
    bool japanese;
    bool https;
  };
  constexpr Variant kVariants[] = {
      {"65001-ascii", CP_UTF8, false, false},
      {"65001-japanese", CP_UTF8, true, false},
      {"932-ascii", 932, false, false},
      {"932-japanese", 932, true, false},
      {"65001-ascii-https", CP_UTF8, false, true},
      {"932-japanese-https", 932, true, true},
  };
  for (const std::int64_t size : kSizes) {
    benchmark::RegisterBenchmark("BM_CopyText", BM_CopyText)->Arg(size);
    for (const Variant& v : kVariants) {
      benchmark::RegisterBenchmark((std::string("BM_TickUnchanged/") + v.name).c_str(),
                                   BM_TickUnchanged, v.codePage, v.japanese, v.https)
          ->Arg(size);
      benchmark::RegisterBenchmark((std::string("BM_TickNewText/") + v.name).c_str(),
                                   BM_TickNewText, v.codePage, v.japanese, v.https)
          ->Arg(size)
          ->UseManualTime();
    }
  }
  return 0;
}

const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
