// The monitor's page: raw temperatures arrive over a WebSocket and are drawn
// here, so every readout is the camera's exact value and the palette and range
// change without a round trip to the board.
"use strict";

const HEADER_BYTES = 24;           // magic, sequence, width, height, missed, arrival (ns, wall clock)
const MAGIC = 0x31465456;          // "VTF1" read as a little-endian uint32
const $ = (id) => document.getElementById(id);
const celsius = (raw) => raw * 0.015625 - 273.15;
const rawOf = (c) => (c + 273.15) * 64;
const fmt = (c) => c.toFixed(2) + " °C";

const view = {
  token: sessionStorage.getItem("vtm-token") || "",
  palettes: {}, lut: null, paletteName: "iron",
  latest: null, drawn: null, pending: false,
  regions: [], configured: [], drawing: null, nextRegion: 1,
  hot: null, cold: null, low: 0, high: 1,
  latencies: [], painted: 0, socket: null, cursor: null,
};
window.vtm = view;   // for the tests and the benchmark: what the page shows, in numbers

function authHeaders(extra) {
  const headers = Object.assign({}, extra || {});
  if (view.token) headers["Authorization"] = "Bearer " + view.token;
  return headers;
}

async function api(path, body) {
  const init = body === undefined ? { headers: authHeaders() }
    : { method: "POST", headers: authHeaders({ "Content-Type": "application/json" }), body: JSON.stringify(body) };
  const response = await fetch(path, init);
  const data = await response.json().catch(() => ({ error: response.statusText }));
  if (!response.ok) throw Object.assign(new Error(data.error || response.statusText), { status: response.status });
  return data;
}

function buildLut(anchors) {
  const lut = new Uint8ClampedArray(256 * 4);
  const n = anchors.length - 1;
  for (let i = 0; i < 256; i++) {
    const pos = (i / 255) * n, k = Math.min(Math.floor(pos), n - 1), f = pos - k;
    for (let c = 0; c < 3; c++) lut[i * 4 + c] = Math.round(anchors[k][c] + (anchors[k + 1][c] - anchors[k][c]) * f);
    lut[i * 4 + 3] = 255;
  }
  return lut;
}

function choosePalette(name) {
  view.paletteName = name;
  view.lut = buildLut(view.palettes[name]);
  const bar = $("scale-bar"), ctx = bar.getContext("2d"), img = ctx.createImageData(256, 1);
  img.data.set(view.lut);
  for (let y = 0; y < bar.height; y++) ctx.putImageData(img, 0, y);
  schedule();
}

// ---- state, alarms, figures --------------------------------------------------

function showState(s) {
  const el = $("state");
  let text = s.status;
  if (s.status === "gone" || s.status === "reconnecting") {
    text += " since " + new Date(Number(s.since_ns) / 1e6).toLocaleTimeString();
    if (s.reason) text += " (" + s.reason + ")";
  }
  el.textContent = text;
  el.className = "state " + s.status;
  el.dataset.status = s.status;
  // The last frame stays on screen while the camera is away, greyed so that
  // nobody reads it as live.
  $("picture").classList.toggle("stale", s.status !== "streaming");
  if (s.serial) $("serial").textContent = s.serial;
}

function showAlarm(a) {
  const list = $("alarms");
  for (const li of list.querySelectorAll("li")) if (li.dataset.name === a.name) li.remove();
  const li = document.createElement("li");
  li.dataset.name = a.name;
  li.className = a.kind;
  li.textContent = new Date(Number(a.at_ns) / 1e6).toLocaleTimeString() + " " + a.message;
  list.prepend(li);
}

function showFigures(f) {
  $("rate").textContent = (f.frames ?? "–") + "/s, missed " + (f.missed ?? "–");
  for (const r of view.configured) r.server = f.regions[r.name] || null;
}

// ---- frames ----------------------------------------------------------------------

function onFrame(buffer) {
  if (buffer.byteLength < HEADER_BYTES) return;
  const head = new DataView(buffer, 0, HEADER_BYTES);
  if (head.getUint32(0, true) !== MAGIC) return;
  const width = head.getUint16(8, true), height = head.getUint16(10, true);
  if (buffer.byteLength !== HEADER_BYTES + width * height * 2) return;
  view.latest = {
    sequence: head.getUint32(4, true), width, height, missed: head.getUint32(12, true),
    arrivedMs: Number(head.getBigUint64(16, true)) / 1e6,
    temps: new Uint16Array(buffer, HEADER_BYTES, width * height),
  };
  schedule();
}

function schedule() {
  if (!view.pending) { view.pending = true; requestAnimationFrame(paint); }
}

function stats(f, x0, y0, w, h) {
  let min = 65535, max = -1, sum = 0, minAt = 0, maxAt = 0;
  const t = f.temps;
  for (let y = y0; y < y0 + h; y++) {
    for (let i = y * f.width + x0, end = i + w; i < end; i++) {
      const v = t[i];
      sum += v;
      if (v > max) { max = v; maxAt = i; }
      if (v < min) { min = v; minAt = i; }
    }
  }
  return { min, max, mean: sum / (w * h), minAt, maxAt };
}

function paint() {
  view.pending = false;
  const f = view.latest;
  if (!f) return;
  const whole = stats(f, 0, 0, f.width, f.height);
  view.hot = { x: whole.maxAt % f.width, y: Math.floor(whole.maxAt / f.width), raw: whole.max };
  view.cold = { x: whole.minAt % f.width, y: Math.floor(whole.minAt / f.width), raw: whole.min };
  let low = whole.min, high = whole.max;
  const lockedLow = rawOf(parseFloat($("low").value)), lockedHigh = rawOf(parseFloat($("high").value));
  if ($("lock").checked && Number.isFinite(lockedLow) && Number.isFinite(lockedHigh)) {
    low = lockedLow; high = lockedHigh;   // an empty or unfinished field keeps the automatic range
  } else if (!$("lock").checked) {
    $("low").value = celsius(low).toFixed(1); $("high").value = celsius(high).toFixed(1);
  }
  if (!(high > low)) high = low + 1;
  view.low = low; view.high = high;

  const canvas = $("frame");
  if (canvas.width !== f.width || canvas.height !== f.height) { canvas.width = f.width; canvas.height = f.height; }
  const ctx = canvas.getContext("2d"), img = ctx.createImageData(f.width, f.height);
  const out = new Uint32Array(img.data.buffer), lut32 = new Uint32Array(view.lut.buffer);
  const k = 255 / (high - low);
  for (let i = 0; i < f.temps.length; i++) {
    let j = Math.round((f.temps[i] - low) * k);
    out[i] = lut32[j < 0 ? 0 : j > 255 ? 255 : j];
  }
  ctx.putImageData(img, 0, 0);
  drawOverlay(f);
  $("scale-low").textContent = fmt(celsius(low));
  $("scale-high").textContent = fmt(celsius(high));
  $("hot").textContent = `(${view.hot.x}, ${view.hot.y}) ${fmt(celsius(view.hot.raw))}`;
  $("cold").textContent = `(${view.cold.x}, ${view.cold.y}) ${fmt(celsius(view.cold.raw))}`;
  showRegions(f);
  showCursor();
  view.drawn = f;
  view.painted++;
  view.latencies.push(performance.timeOrigin + performance.now() - f.arrivedMs);
  if (view.latencies.length > 2000) view.latencies.splice(0, 1000);
}

function drawOverlay(f) {
  const o = $("overlay"), ctx = o.getContext("2d"), sx = o.width / f.width, sy = o.height / f.height;
  ctx.clearRect(0, 0, o.width, o.height);
  const mark = (p, colour) => {
    const x = (p.x + 0.5) * sx, y = (p.y + 0.5) * sy;
    ctx.strokeStyle = "#000"; ctx.lineWidth = 4; cross(ctx, x, y);
    ctx.strokeStyle = colour; ctx.lineWidth = 2; cross(ctx, x, y);
  };
  mark(view.hot, "#ff3030");
  mark(view.cold, "#30a0ff");
  ctx.font = "14px system-ui";
  for (const r of view.configured.concat(view.regions, view.drawing ? [view.drawing] : [])) {
    ctx.setLineDash(r.configured ? [6, 4] : []);
    ctx.strokeStyle = "#fff"; ctx.lineWidth = 2;
    ctx.strokeRect(r.x * sx, r.y * sy, r.width * sx, r.height * sy);
    if (r.name) { ctx.fillStyle = "#fff"; ctx.fillText(r.name, r.x * sx + 3, r.y * sy + 15); }
  }
  ctx.setLineDash([]);
}

function cross(ctx, x, y) {
  ctx.beginPath(); ctx.moveTo(x - 10, y); ctx.lineTo(x + 10, y); ctx.moveTo(x, y - 10); ctx.lineTo(x, y + 10);
  ctx.stroke();
}

function showRegions(f) {
  const body = $("regions").tBodies[0];
  const all = view.configured.concat(view.regions);
  while (body.rows.length > all.length) body.deleteRow(-1);
  all.forEach((r, i) => {
    const row = body.rows[i] || makeRow(body);
    const s = stats(f, r.x, r.y, r.width, r.height);
    row.dataset.name = r.name;
    row.cells[0].textContent = r.name;
    row.cells[1].textContent = fmt(celsius(s.min));
    row.cells[2].textContent = fmt(celsius(s.max));
    row.cells[3].textContent = fmt(celsius(s.mean));
    const button = row.cells[4].firstChild;
    button.hidden = !!r.configured;
    button.onclick = () => { view.regions = view.regions.filter((q) => q !== r); schedule(); };
  });
}

function makeRow(body) {
  const row = body.insertRow();
  for (let c = 0; c < 5; c++) row.insertCell();
  const b = document.createElement("button");
  b.type = "button"; b.textContent = "×"; b.title = "remove";
  row.cells[4].append(b);
  return row;
}

// ---- pointer: readout and drawing regions ---------------------------------------------

function pixelAt(event) {
  const f = view.latest, o = $("overlay"), box = o.getBoundingClientRect();
  if (!f) return null;
  const x = Math.floor(((event.clientX - box.left) / box.width) * f.width);
  const y = Math.floor(((event.clientY - box.top) / box.height) * f.height);
  return { x: Math.min(Math.max(x, 0), f.width - 1), y: Math.min(Math.max(y, 0), f.height - 1) };
}

function showCursor() {
  const f = view.latest, p = view.cursor, el = $("cursor");
  if (!f || !p) return;
  const raw = f.temps[p.y * f.width + p.x];
  el.textContent = `(${p.x}, ${p.y}) ${fmt(celsius(raw))}`;
  el.dataset.raw = raw; el.dataset.sequence = f.sequence;
}

function setupPointer() {
  const o = $("overlay");
  o.addEventListener("pointermove", (e) => {
    view.cursor = pixelAt(e);
    if (view.drawing && view.drawStart && view.cursor) {
      const a = view.drawStart, b = view.cursor;
      Object.assign(view.drawing, { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y),
        width: Math.abs(a.x - b.x) + 1, height: Math.abs(a.y - b.y) + 1 });
    }
    showCursor(); schedule();
  });
  o.addEventListener("pointerdown", (e) => {
    const p = pixelAt(e);
    if (!p) return;
    o.setPointerCapture(e.pointerId);
    view.drawStart = p;
    view.drawing = { name: "", x: p.x, y: p.y, width: 1, height: 1 };
  });
  o.addEventListener("pointerup", () => {
    const r = view.drawing;
    view.drawing = null; view.drawStart = null;
    if (r && r.width >= 2 && r.height >= 2) { r.name = "r" + view.nextRegion++; view.regions.push(r); }
    schedule();
  });
}

// ---- the socket, with its own reconnection ------------------------------------------

function connect() {
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  ws.binaryType = "arraybuffer";
  view.socket = ws;
  ws.onopen = () => { if (view.token) ws.send(JSON.stringify({ token: view.token })); };
  ws.onmessage = (m) => {
    if (typeof m.data !== "string") { onFrame(m.data); return; }
    const msg = JSON.parse(m.data);
    if (msg.type === "state") showState(msg);
    else if (msg.type === "alarm") showAlarm(msg);
    else if (msg.type === "figures") showFigures(msg);
  };
  ws.onclose = (e) => {
    if (e.code === 4401) { askToken("the token was refused"); return; }
    showState({ status: "reconnecting", since_ns: Date.now() * 1e6, reason: "the monitor is unreachable" });
    setTimeout(connect, 1000);
  };
}

function askToken(why) {
  $("login").hidden = false;
  $("login-error").textContent = why || "";
}

// ---- controls and files -------------------------------------------------------------

async function control(action, value) {
  const out = $("control-result");
  try {
    const r = await api("/api/control", value === undefined ? { action } : { action, value });
    out.textContent = r.done; out.className = "";
  } catch (e) {
    out.textContent = e.message; out.className = "error";
  }
}

async function listFiles() {
  const list = $("files");
  const { files } = await api("/api/files");
  list.replaceChildren(...files.map((f) => {
    const li = document.createElement("li"), a = document.createElement("a");
    a.href = "#"; a.textContent = f.name; a.dataset.name = f.name;
    a.onclick = (e) => { e.preventDefault(); download(f.name); };
    // A recording's segment still ends in .part while it is being written.
    const what = !f.recording ? "snapshot" : f.name.endsWith(".part") ? "recording, being written" : "recording";
    li.dataset.kind = what;
    li.append(a, ` (${Math.ceil(f.bytes / 1024)} KiB, ${what})`);
    return li;
  }));
}

async function download(name) {
  // fetch carries the token; a plain link could not
  const response = await fetch("/files/" + encodeURIComponent(name), { headers: authHeaders() });
  if (!response.ok) return;
  const url = URL.createObjectURL(await response.blob()), a = document.createElement("a");
  a.href = url; a.download = name; a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function setupControls() {
  $("shutter").onclick = () => control("shutter");
  $("auto-shutter").onchange = (e) => control("auto_shutter", e.target.checked);
  $("set-emissivity").onclick = () => control("emissivity", parseFloat($("emissivity").value));
  $("set-gain").onclick = () => control("gain", $("gain").value);
  $("set-distance").onclick = () => control("distance", parseInt($("distance").value, 10));
  $("palette").onchange = (e) => choosePalette(e.target.value);
  $("lock").onchange = (e) => { $("low").disabled = $("high").disabled = !e.target.checked; schedule(); };
  $("low").onchange = $("high").onchange = schedule;
  $("snapshot").onclick = async () => {
    const body = { palette: view.paletteName };
    if ($("lock").checked) { body.low_c = parseFloat($("low").value); body.high_c = parseFloat($("high").value); }
    try { await api("/api/snapshot", body); await listFiles(); }
    catch (e) { $("control-result").textContent = e.message; $("control-result").className = "error"; }
  };
  $("login").onsubmit = (e) => {
    e.preventDefault();
    view.token = $("token").value;
    sessionStorage.setItem("vtm-token", view.token);
    start();
  };
}

async function start() {
  let hello;
  try { hello = await api("/api/hello"); }
  catch (e) {
    if (e.status === 401) { askToken(view.token ? "the token was refused" : ""); return; }
    setTimeout(start, 1000); return;
  }
  $("login").hidden = true;
  view.palettes = hello.palettes;
  const select = $("palette");
  select.replaceChildren(...Object.keys(hello.palettes).map((n) => new Option(n, n)));
  select.value = hello.default_palette;
  choosePalette(hello.default_palette);
  view.configured = hello.regions.map((r) => Object.assign({ configured: true }, r));
  showState(hello.state);
  hello.alarms.forEach(showAlarm);
  const s = hello.settings || {};
  if (typeof s.emissivity === "number") $("emissivity").value = s.emissivity;
  if (typeof s.distance === "number") $("distance").value = s.distance;
  if (s.gain === "high" || s.gain === "low") $("gain").value = s.gain;
  if (typeof s.auto_shutter === "boolean") $("auto-shutter").checked = s.auto_shutter;
  listFiles().catch(() => {});
  connect();
}

setupPointer();
setupControls();
start();
// New recording segments and snapshots taken elsewhere show up without a reload.
setInterval(() => listFiles().catch(() => {}), 10000);
