"""Pages that each use one thing current sites use. Each asks for /done?NAME&RESULT once it has
used it (RESULT says how it went in the engine: ok, or what failed), so a test knows the page got
that far; a page whose feature the engine lacks says so and asks all the same."""

# Runs BODY (a script that awaits what it uses) and reports.
def _page(name, body, html=""):
    return (f"<!doctype html><meta charset=utf-8><title>{name}</title><body>{html}<script>"
            f"(async () => {{ {body} }})().then(r => r || 'ok', e => 'error:' + e)"
            f".then(r => fetch('/done?{name}&' + encodeURIComponent(r)))</script>")


_FRAME = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
_BOX = "<div id=b style='width:200px;height:120px;background:teal'>box</div>"

FEATURES = {
    "view-transition": _page("view-transition", """
        if (!document.startViewTransition) return 'absent';
        const t = document.startViewTransition(() => { b.style.width = '400px'; });
        await t.finished;""", _BOX),
    "layers": _page("layers", _FRAME + "await new Promise(r => setTimeout(r, 300));",
        "<div style='transform:perspective(400px) rotateY(30deg) translateZ(20px);"
        "will-change:transform;width:200px;height:100px;background:red'>3d</div>"
        "<div style='backdrop-filter:blur(6px) saturate(2);width:200px;height:100px'>bf</div>"
        "<div style='mix-blend-mode:multiply;background:blue;width:100px;height:50px'>blend</div>"
        "<div style='mask-image:linear-gradient(black,transparent);-webkit-mask-image:"
        "linear-gradient(black,transparent);background:green;width:100px;height:50px'>mask</div>"
        "<div style='animation:spin 1s linear infinite;width:50px;height:50px;background:gold'>"
        "</div><style>@keyframes spin{to{transform:rotate(360deg)}}</style>"),
    "webgl": _page("webgl", """
        const out = [];
        for (const kind of ['webgl', 'webgl2']) {
          const c = document.createElement('canvas'); document.body.append(c);
          const gl = c.getContext(kind);
          if (!gl) { out.push(kind + ':absent'); continue; }
          gl.clearColor(0, 0.5, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);
          const px = new Uint8Array(4); gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
          out.push(kind + ':' + px[1]);
        }""" + _FRAME + "return out.join(',');"),
    "offscreen-canvas": _page("offscreen-canvas", """
        const c = document.createElement('canvas'); document.body.append(c);
        const off = c.transferControlToOffscreen();
        const w = new Worker(URL.createObjectURL(new Blob([`onmessage = e => {
          const g = e.data.getContext('2d'); g.fillStyle = 'red'; g.fillRect(0, 0, 50, 50);
          postMessage('drawn'); }`])));
        w.postMessage(off, [off]);
        await new Promise(r => w.onmessage = r);""" + _FRAME),
    "video": _page("video", """
        const c = document.createElement('canvas'); c.width = 160; c.height = 120;
        document.body.append(c);
        const g = c.getContext('2d'); g.fillStyle = 'blue'; g.fillRect(0, 0, 160, 120);
        if (!c.captureStream) return 'no-capture';
        const v = document.createElement('video'); v.muted = true; document.body.append(v);
        v.srcObject = c.captureStream(10);
        await Promise.race([v.play(), new Promise(r => setTimeout(r, 2000))]);
        const d = document.createElement('canvas'); document.body.append(d);
        d.getContext('2d').drawImage(v, 0, 0);""" + _FRAME),
    "web-audio": _page("web-audio", """
        const a = new AudioContext(); const o = a.createOscillator();
        o.connect(a.destination); o.start(); o.stop(a.currentTime + 0.2);
        const off = new OfflineAudioContext(1, 4410, 44100); const p = off.createOscillator();
        p.connect(off.destination); p.start(); const buf = await off.startRendering();
        return 'rendered:' + buf.length;"""),
    "webassembly": _page("webassembly", """
        const bytes = new Uint8Array([0,97,115,109,1,0,0,0,1,7,1,96,2,127,127,1,127,3,2,1,0,7,
          7,1,3,97,100,100,0,0,10,9,1,7,0,32,0,32,1,106,11]);
        const { instance } = await WebAssembly.instantiate(bytes);
        return 'add:' + instance.exports.add(2, 3);"""),
    "storage": _page("storage", """
        const db = await new Promise((ok, no) => { const r = indexedDB.open('k', 1);
          r.onupgradeneeded = () => r.result.createObjectStore('s');
          r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
        await new Promise(ok => { const t = db.transaction('s', 'readwrite');
          t.objectStore('s').put('v', 'k'); t.oncomplete = ok; });
        if (!self.caches) return 'idb;caches-absent';
        const cache = await caches.open('k');
        await cache.put('/x', new Response('x'));
        return 'idb;cache:' + (await (await cache.match('/x')).text());"""),
    "service-worker": _page("service-worker", """
        if (!navigator.serviceWorker) return 'absent';
        const reg = await navigator.serviceWorker.register('/sw.js');
        await navigator.serviceWorker.ready; return 'registered';"""),
    "dialog": _page("dialog", """
        const d = document.createElement('dialog'); d.textContent = 'dialog';
        document.body.append(d); d.showModal();
        const p = document.createElement('div'); p.popover = 'auto'; p.textContent = 'popover';
        document.body.append(p); if (p.showPopover) p.showPopover();""" + _FRAME +
        "d.close(); return 'shown';"),
    "speech": _page("speech", """
        if (!self.speechSynthesis) return 'absent';
        const u = new SpeechSynthesisUtterance('kumoyari'); speechSynthesis.speak(u);
        await new Promise(r => setTimeout(r, 300)); speechSynthesis.cancel();
        return 'voices:' + speechSynthesis.getVoices().length;"""),
    "webcodecs": _page("webcodecs", """
        if (!self.VideoEncoder) return 'absent';
        const chunks = [];
        const e = new VideoEncoder({ output: c => chunks.push(c), error: () => {} });
        const config = { codec: 'vp8', width: 64, height: 64 };
        const support = await VideoEncoder.isConfigSupported(config);
        if (!support.supported) return 'vp8-unsupported';
        e.configure(config);
        const c = new OffscreenCanvas(64, 64); c.getContext('2d').fillRect(0, 0, 64, 64);
        const f = new VideoFrame(c, { timestamp: 0 }); e.encode(f, { keyFrame: true }); f.close();
        await e.flush(); return 'chunks:' + chunks.length;"""),
    "media-recorder": _page("media-recorder", """
        if (!self.MediaRecorder) return 'absent';
        const c = document.createElement('canvas'); document.body.append(c);
        c.getContext('2d').fillRect(0, 0, 10, 10);
        const r = new MediaRecorder(c.captureStream(10)); const parts = [];
        r.ondataavailable = e => parts.push(e.data); r.start();
        await new Promise(ok => setTimeout(ok, 500)); r.stop();
        await new Promise(ok => { r.onstop = ok; setTimeout(ok, 1000); });
        return 'parts:' + parts.length;"""),
    "fullscreen": _page("fullscreen", """
        if (!document.documentElement.requestFullscreen) return 'absent';
        try { await document.documentElement.requestFullscreen(); } catch (e) {
          return 'refused:' + e.name; }""" + _FRAME + "await document.exitFullscreen();",
        _BOX),
}

# A one-page PDF the engine shows inline; the test asks for it as it asks for a page.
PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
       b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
       b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R"
       b"/Resources<<>>>>endobj\n"
       b"4 0 obj<</Length 35>>stream\n0 0 1 rg 20 20 160 160 re f\nendstream endobj\n"
       b"trailer<</Root 1 0 R>>\n%%EOF\n")

SERVICE_WORKER = "self.addEventListener('fetch', () => {});"
