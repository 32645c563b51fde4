// The cost of one poll tick on an unchanged clipboard (the steady state, ten times a second:
// read, convert to the ANSI code page, search, convert back, compare), against a plain copy of
// the same UTF-16 text.
#include <benchmark/benchmark.h>

#include <string>

#include "CodePage.h"
#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "Unit1.h"

namespace {

std::u16string MakeText(std::size_t bytes, bool japanese) {
  const std::u16string ascii = u"see http://example.test/page?q=kumoyari&n=42 and more text; ";
  const std::u16string mixed = u"http://例え.test/ページ を開く 漢字かな交じり and ASCII words; ";
  const std::u16string& unit = japanese ? mixed : ascii;
  std::u16string text;
  text.reserve(bytes / 2);
  while (text.size() < bytes / 2) text += unit;
  text.resize(bytes / 2);
  return text;
}

void BM_Tick(benchmark::State& state, unsigned codePage, bool japanese) {
  const std::u16string text = MakeText(static_cast<std::size_t>(state.range(0)), japanese);
  scripted::ScopedPlatform platform;
  SetACP(codePage);
  {
    TApplication application;
    application.CreateForm(Form1);
    platform->TestClipboard().SetText(text);
    platform->Advance(100);  // the first tick goes home and follows the text once
    for (auto _ : state) platform->Advance(100);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    if (Form1->LastUrl.Length() != text.size())
      state.SkipWithError("the text was not followed whole");
  }
  Form1 = nullptr;
  SetACP(CP_UTF8);
}

void BM_CopyText(benchmark::State& state) {
  const std::u16string text = MakeText(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) {
    std::u16string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t kSizes[] = {1 << 10, 1 << 20, 16 << 20};

int Register() {
  for (std::int64_t size : kSizes) {
    benchmark::RegisterBenchmark("BM_Tick/65001-ascii", BM_Tick, CP_UTF8, false)->Arg(size);
    benchmark::RegisterBenchmark("BM_Tick/932-ascii", BM_Tick, 932u, false)->Arg(size);
    benchmark::RegisterBenchmark("BM_Tick/932-japanese", BM_Tick, 932u, true)->Arg(size);
    benchmark::RegisterBenchmark("BM_CopyText", BM_CopyText)->Arg(size);
  }
  return 0;
}

const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
