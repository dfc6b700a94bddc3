// The page of rvprep serve: files, the image view with tiles and a live
// preview, the histograms of a marked region, the layer tree, templates and
// jobs with their progress, Stop, messages and questions. The state a user
// builds (open image, layers, chosen layer, space, region, view) is kept in
// localStorage and comes back on reload.

const $ = (id) => document.getElementById(id);
const TILE = 256;

// --- state and undo -------------------------------------------------------

const saved = (() => {
  try { return JSON.parse(localStorage.getItem('rvprep-state') || 'null'); } catch { return null; }
})();
const state = Object.assign({ image: null, template: { layers: [] }, layer: -1, space: 'hsv', rect: null, view: null },
  saved || {});
let info = null;            // the open image's description
let spaces = [];
let histo = null;           // the last histogram answer
let selection = [];         // per channel: [firstBin, lastBin] or null
let compare = null;         // {source, result}: paths shown side by side with the slider
const undoStack = [], redoStack = [];

function persist() { localStorage.setItem('rvprep-state', JSON.stringify(state)); }

function snapshot() { return JSON.stringify({ template: state.template, layer: state.layer }); }
function change(fn) {
  undoStack.push(snapshot());
  redoStack.length = 0;
  fn();
  renumber();
  persist();
  renderLayers();
  schedulePreview();
}
function restore(text) {
  const s = JSON.parse(text);
  state.template = s.template;
  state.layer = s.layer;
  persist();
  renderLayers();
  schedulePreview();
}
function undo() { if (undoStack.length) { redoStack.push(snapshot()); restore(undoStack.pop()); } }
function redo() { if (redoStack.length) { undoStack.push(snapshot()); restore(redoStack.pop()); } }

// Parents are 1-based positions of earlier layers. Layer numbers stay as
// the template gave them (new layers take their 1-based position), so a
// template opened and saved again keeps its bytes.
function renumber() {
  state.template.layers.forEach((l, i) => {
    if (!(l.parent > 0 && l.parent <= i)) l.parent = 0;
  });
  if (state.layer >= state.template.layers.length) state.layer = state.template.layers.length - 1;
}

// --- requests -------------------------------------------------------------

async function api(path, body, options = {}) {
  const init = body === undefined ? { signal: options.signal }
    : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), signal: options.signal };
  const res = await fetch(path, init);
  const type = res.headers.get('Content-Type') || '';
  if (type.startsWith('image/')) {
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return { blob: await res.blob(), headers: res.headers };
  }
  const data = await res.json();
  if (!res.ok) {
    const err = new Error(data.error || `${path}: ${res.status}`);
    err.data = data;
    err.status = res.status;
    throw err;
  }
  return data;
}

// --- dialogs --------------------------------------------------------------

let dialogChain = Promise.resolve();
// Shows one dialog after another. kind: 'message' | 'question' | 'file'.
function showDialog({ kind, text, original, fileOpen, fileName }) {
  const run = () => new Promise((resolve) => {
    const d = $('dialog');
    $('dialog-text').textContent = text || '';
    $('dialog-original').textContent = original && original !== text ? original : '';
    $('dialog-cancel').hidden = kind === 'message';
    const input = $('dialog-input');
    const list = $('dialog-files');
    list.innerHTML = '';
    input.hidden = kind !== 'file';
    if (kind === 'file') {
      input.value = fileName || '';
      api('/api/files').then((f) => {
        for (const e of f.files) {
          const b = document.createElement('div');
          b.className = 'files';
          b.textContent = e.path;
          b.style.cursor = 'pointer';
          b.onclick = () => { input.value = e.path; };
          list.appendChild(b);
        }
      });
      $('dialog-text').textContent = text || (fileOpen ? 'Open a file of the served folder' : 'Save as (inside the served folder)');
    }
    d.onclose = () => {
      const ok = d.returnValue === 'ok';
      resolve(kind === 'file' ? (ok ? input.value : null) : ok);
    };
    d.returnValue = '';
    d.showModal();
    window.rvprepDialogs = (window.rvprepDialogs || 0) + 1;
  });
  const p = dialogChain.then(run);
  dialogChain = p.catch(() => {});
  return p;
}
const message = (text, original) => showDialog({ kind: 'message', text, original });

function boxText(m) { return m.english && m.english !== m.text ? m.english : m.text; }
async function showMessages(list) {
  for (const m of list || []) await message(boxText(m), m.text);
}

// --- files ----------------------------------------------------------------

async function loadFiles() {
  const f = await api('/api/files');
  const ul = $('files');
  ul.innerHTML = '';
  for (const e of f.files) {
    const li = document.createElement('li');
    li.dataset.path = e.path;
    li.innerHTML = `<span></span><span class="muted small-text">${e.type === 'image' ? 'image' : 'template'}</span>`;
    li.firstChild.textContent = e.path;
    if (e.path === state.image) li.classList.add('open');
    li.onclick = () => (e.type === 'image' ? openImage(e.path) : openTemplate(e.path));
    li.onmouseenter = async () => {
      if (e.type !== 'image') { $('file-info').textContent = `${e.path}: ${e.size} bytes`; return; }
      try {
        const i = await api('/api/info?path=' + encodeURIComponent(e.path));
        $('file-info').textContent = `${e.path}: ${i.cells} x ${i.lines} cells, ${i.bands} band(s), ${i.kind}` +
          (i.lut_entries ? `, ${i.lut_entries} table entries` : '') + (i.control_points ? `, ${i.control_points} control points` : '');
      } catch (err) { $('file-info').textContent = err.message; }
    };
    ul.appendChild(li);
  }
}

async function openImage(path, keepView) {
  try {
    info = await api('/api/info?path=' + encodeURIComponent(path));
  } catch (err) {
    await message(err.message);
    return;
  }
  versions.set(path, info.mtime);
  if (state.image !== path) { compare = null; $('compare-box').hidden = true; }
  state.image = path;
  $('image-name').textContent = `${path} — ${info.cells} x ${info.lines}, ${info.kind}`;
  for (const li of $('files').children) li.classList.toggle('open', li.dataset.path === path);
  tiles.clear();
  if (!keepView || !state.view) fit();
  if (state.rect && !rectInside(state.rect)) state.rect = null;
  persist();
  draw();
  refreshHistograms();
  schedulePreview();
}

function rectInside(r) { return info && r[0] >= 0 && r[1] >= 0 && r[2] <= info.cells && r[3] <= info.lines && r[0] < r[2] && r[1] < r[3]; }

// --- the view -------------------------------------------------------------

const canvas = $('canvas');
const ctx = canvas.getContext('2d');
const tiles = new Map();
const versions = new Map();  // path -> modification time, so a rewritten file gets new tiles
let previewImage = null;    // {img, rect, step}

function size() {
  const r = canvas.getBoundingClientRect();
  return { w: Math.max(1, Math.round(r.width)), h: Math.max(1, Math.round(r.height)) };
}
function scale() { return Math.pow(2, -state.view.z); }
function fit() {
  const { w, h } = size();
  let z = 0;
  while (z < 30 && (info.cells / Math.pow(2, z) > w || info.lines / Math.pow(2, z) > h)) z++;
  while (z > -5 && info.cells / Math.pow(2, z - 1) <= w && info.lines / Math.pow(2, z - 1) <= h) z--;
  state.view = { cx: info.cells / 2, cy: info.lines / 2, z };
  persist();
}
function toScreen(x, y) {
  const { w, h } = size();
  const s = scale();
  return [(x - state.view.cx) * s + w / 2, (y - state.view.cy) * s + h / 2];
}
function toCells(sx, sy) {
  const { w, h } = size();
  const s = scale();
  return [(sx - w / 2) / s + state.view.cx, (sy - h / 2) / s + state.view.cy];
}
// The image cells the view shows, clipped to the image.
function visibleRect() {
  const { w, h } = size();
  const [x0, y0] = toCells(0, 0);
  const [x1, y1] = toCells(w, h);
  const r = [Math.max(0, Math.floor(x0)), Math.max(0, Math.floor(y0)), Math.min(info.cells, Math.ceil(x1)), Math.min(info.lines, Math.ceil(y1))];
  return r[0] < r[2] && r[1] < r[3] ? r : null;
}

function tileImage(path, z, x, y) {
  const key = `${path}|${z}|${x}|${y}`;
  let t = tiles.get(key);
  if (!t) {
    t = new Image();
    t.onload = () => draw();
    t.src = `/api/tile?path=${encodeURIComponent(path)}&z=${z}&x=${x}&y=${y}&v=${versions.get(path) || 0}`;
    tiles.set(key, t);
    if (tiles.size > 1500) tiles.delete(tiles.keys().next().value);
  }
  return t;
}

function drawTiles(path, clipX) {
  const z = Math.max(0, state.view.z);
  const span = TILE * Math.pow(2, z);
  const r = visibleRect();
  if (!r) return;
  ctx.save();
  if (clipX !== undefined) { ctx.beginPath(); ctx.rect(clipX, 0, canvas.width, canvas.height); ctx.clip(); }
  for (let ty = Math.floor(r[1] / span); ty * span < r[3]; ty++) {
    for (let tx = Math.floor(r[0] / span); tx * span < r[2]; tx++) {
      const img = tileImage(path, z, tx, ty);
      if (!img.complete || !img.naturalWidth) continue;
      const [sx, sy] = toScreen(tx * span, ty * span);
      const s = scale() * Math.pow(2, z);
      ctx.drawImage(img, Math.round(sx), Math.round(sy), Math.round(img.naturalWidth * s), Math.round(img.naturalHeight * s));
    }
  }
  ctx.restore();
}

function draw() {
  const { w, h } = size();
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  ctx.imageSmoothingEnabled = false;
  ctx.clearRect(0, 0, w, h);
  if (!info || !state.view) return;
  const [ix0, iy0] = toScreen(0, 0);
  const [ix1, iy1] = toScreen(info.cells, info.lines);
  ctx.fillStyle = '#fff';
  ctx.fillRect(ix0, iy0, ix1 - ix0, iy1 - iy0);
  if (compare) {
    drawTiles(compare.source);
    const split = w * $('compare').value / 100;
    drawTiles(compare.result, split);
    ctx.strokeStyle = '#d33';
    ctx.beginPath(); ctx.moveTo(split + 0.5, 0); ctx.lineTo(split + 0.5, h); ctx.stroke();
  } else {
    drawTiles(state.image);
    if (previewImage && $('preview-on').checked) {
      const p = previewImage;
      const [sx, sy] = toScreen(p.rect[0], p.rect[1]);
      const s = scale() * p.step;
      ctx.drawImage(p.img, sx, sy, p.img.naturalWidth * s, p.img.naturalHeight * s);
    }
  }
  if (state.rect) {
    const [a, b] = toScreen(state.rect[0], state.rect[1]);
    const [c, d] = toScreen(state.rect[2], state.rect[3]);
    ctx.strokeStyle = '#ff0';
    ctx.lineWidth = 2;
    ctx.setLineDash([6, 4]);
    ctx.strokeRect(a, b, c - a, d - b);
    ctx.setLineDash([]);
    ctx.lineWidth = 1;
  }
  $('zoom-label').textContent = state.view.z <= 0 ? `${Math.pow(2, -state.view.z)}:1` : `1:${Math.pow(2, state.view.z)}`;
}

function zoom(dz, sx, sy) {
  if (!info) return;
  const { w, h } = size();
  if (sx === undefined) { sx = w / 2; sy = h / 2; }
  const [x, y] = toCells(sx, sy);
  state.view.z = Math.max(-5, Math.min(30, state.view.z + dz));
  const s = scale();
  state.view.cx = x - (sx - w / 2) / s;
  state.view.cy = y - (sy - h / 2) / s;
  persist();
  draw();
  schedulePreview();
}

let drag = null;
canvas.addEventListener('pointerdown', (e) => {
  if (!info) return;
  canvas.setPointerCapture(e.pointerId);
  const mark = document.querySelector('input[name=mode]:checked').value === 'mark' || e.shiftKey;
  drag = { mark, x: e.offsetX, y: e.offsetY, cx: state.view.cx, cy: state.view.cy, start: toCells(e.offsetX, e.offsetY) };
});
canvas.addEventListener('pointermove', (e) => {
  if (info) {
    const [x, y] = toCells(e.offsetX, e.offsetY);
    $('cursor').textContent = x >= 0 && y >= 0 && x < info.cells && y < info.lines ? `cell ${Math.floor(x)}, line ${Math.floor(y)}` : '';
  }
  if (!drag) return;
  if (drag.mark) {
    const [x, y] = toCells(e.offsetX, e.offsetY);
    const clamp = (v, hi) => Math.max(0, Math.min(hi, Math.round(v)));
    const a = [clamp(drag.start[0], info.cells), clamp(drag.start[1], info.lines)];
    const b = [clamp(x, info.cells), clamp(y, info.lines)];
    state.rect = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
  } else {
    const s = scale();
    state.view.cx = drag.cx - (e.offsetX - drag.x) / s;
    state.view.cy = drag.cy - (e.offsetY - drag.y) / s;
    schedulePreview();
  }
  draw();
});
canvas.addEventListener('pointerup', () => {
  if (drag && drag.mark) {
    if (state.rect && !rectInside(state.rect)) state.rect = null;
    refreshHistograms();
  }
  drag = null;
  persist();
});
canvas.addEventListener('wheel', (e) => { e.preventDefault(); zoom(e.deltaY > 0 ? 1 : -1, e.offsetX, e.offsetY); }, { passive: false });
canvas.addEventListener('pointerdown', () => {});
for (const r of document.querySelectorAll('input[name=mode]')) r.onchange = () => canvas.classList.toggle('mark', r.value === 'mark' && r.checked);
window.addEventListener('resize', () => { draw(); schedulePreview(); });

// --- live preview ---------------------------------------------------------

let previewTimer = 0, previewAbort = null;
function schedulePreview() {
  clearTimeout(previewTimer);
  previewTimer = setTimeout(runPreview, 60);
}
function chosenLayer() { return state.template.layers[state.layer]; }
function layerHasConditions(pos) {
  const seen = new Set();
  for (let p = pos; p >= 0 && !seen.has(p); p = state.template.layers[p].parent - 1) {
    seen.add(p);
    if (state.template.layers[p].conditions.length) return true;
  }
  return false;
}
async function runPreview() {
  if (!info || compare || !$('preview-on').checked || state.layer < 0 || !layerHasConditions(state.layer)) {
    if (previewImage) { previewImage = null; draw(); }
    return;
  }
  if (!visibleRect()) return;
  if (previewAbort) previewAbort.abort();
  previewAbort = new AbortController();
  const { w, h } = size();
  const [x0, y0] = toCells(0, 0);
  const [x1, y1] = toCells(w, h);
  // A margin of 64 screen pixels, so that a short pan still shows the preview.
  const margin = Math.ceil(64 / scale());
  const t0 = performance.now();
  try {
    const r = await api('/api/preview', { path: state.image, view: [x0, y0, x1, y1], margin,
      width: Math.min(w + 128, 8192), height: Math.min(h + 128, 8192), template: state.template, layer: state.layer },
    { signal: previewAbort.signal });
    const img = new Image();
    img.src = URL.createObjectURL(r.blob);
    await img.decode();
    if (previewImage) URL.revokeObjectURL(previewImage.img.src);
    const rect = (r.headers.get('X-Rvprep-Rect') || '0,0,0,0').split(',').map(Number);
    previewImage = { img, rect, step: Number(r.headers.get('X-Rvprep-Step')) || 1 };
    window.rvprepLastPreview = { rect, step: previewImage.step, ms: performance.now() - t0 };
    draw();
  } catch (err) {
    if (err.name !== 'AbortError') { previewImage = null; draw(); }
  }
}
$('preview-on').onchange = () => { draw(); schedulePreview(); };

// --- histograms and census -------------------------------------------------

async function refreshHistograms() {
  if (!info) return;
  const rect = state.rect || [0, 0, info.cells, info.lines];
  // Images without colour have one band to count.
  const colour = info.kind === 'rgb' || info.kind === 'lut' || (info.kind === 'multi' && info.bands >= 3);
  $('space').disabled = !colour;
  $('region').textContent = state.rect ? `region ${rect.join(', ')}` : 'whole image (mark a region)';
  try {
    histo = await api('/api/histogram', { path: state.image, rect, space: colour ? state.space : 'band' });
  } catch (err) {
    $('histograms').textContent = err.message;
    histo = null;
    return;
  }
  selection = histo.channels.map(() => null);
  renderHistograms();
  $('svg').innerHTML = histo.svg;
  $('census').innerHTML = '';
  if (info.kind === 'lut') {
    const c = await api('/api/census', { path: state.image, rect });
    const box = document.createElement('div');
    box.className = 'swatches';
    for (const e of c.colours.slice().sort((a, b) => b.cells - a.cells).slice(0, 64)) {
      const s = document.createElement('div');
      s.className = 'swatch';
      s.title = `entry ${e.index}: rgb(${e.rgb.join(', ')}), ${e.cells} cells`;
      s.innerHTML = `<span style="background: rgb(${e.rgb.join(',')})"></span>${e.cells}`;
      box.appendChild(s);
    }
    $('census').innerHTML = `<div class="small-text">Census: ${c.colours.length} colours in use</div>`;
    $('census').appendChild(box);
  }
}

function binValue(ch, bin) { return ch.min + bin * ch.bin_width; }

function renderHistograms() {
  const root = $('histograms');
  root.innerHTML = '';
  histo.channels.forEach((ch, k) => {
    const box = document.createElement('div');
    box.className = 'histo';
    box.innerHTML = `<div class="head"><span>${ch.name}</span><span class="muted" id="sel-${k}">drag to pick a range</span></div>
      <canvas width="300" height="90" data-channel="${k}"></canvas>
      <div class="axis"><span>${fmt(ch.min)}</span><span>${fmt((ch.min + ch.max) / 2)}</span><span>${fmt(ch.max)}</span></div>
      <div class="row"><button data-add="${k}" disabled>Add condition</button></div>`;
    root.appendChild(box);
    const cv = box.querySelector('canvas');
    drawHisto(cv, ch, selection[k]);
    let start = null;
    const binAt = (e) => Math.max(0, Math.min(ch.bins - 1, Math.floor(e.offsetX / cv.clientWidth * ch.bins)));
    cv.onpointerdown = (e) => { cv.setPointerCapture(e.pointerId); start = binAt(e); selection[k] = [start, start]; update(); };
    cv.onpointermove = (e) => { if (start !== null) { const b = binAt(e); selection[k] = [Math.min(start, b), Math.max(start, b)]; update(); } };
    cv.onpointerup = () => { start = null; };
    const add = box.querySelector('button');
    add.onclick = () => addCondition(k);
    function update() {
      drawHisto(cv, ch, selection[k]);
      const r = rangeOf(k);
      $(`sel-${k}`).textContent = r ? `${fmt(r[0])} to ${fmt(r[1])}` : 'drag to pick a range';
      add.disabled = !r || state.layer < 0;
    }
  });
}

function fmt(v) { return Math.abs(v) >= 100 || v === 0 ? String(Math.round(v * 100) / 100) : v.toPrecision(4); }

// The value range of a bin selection: from the lower edge of its first bin
// to the lower edge of the bin after its last.
function rangeOf(k) {
  const s = selection[k];
  if (!s) return null;
  const ch = histo.channels[k];
  return [binValue(ch, s[0]), Math.min(ch.max, binValue(ch, s[1] + 1))];
}

function drawHisto(cv, ch, sel) {
  const g = cv.getContext('2d');
  const W = cv.width, H = cv.height;
  g.clearRect(0, 0, W, H);
  if (sel) {
    g.fillStyle = 'rgba(31, 78, 121, 0.15)';
    g.fillRect(sel[0] / ch.bins * W, 0, (sel[1] - sel[0] + 1) / ch.bins * W, H);
  }
  g.fillStyle = '#1f4e79';
  if (!ch.peak) return;
  for (let b = 0; b < ch.bins; b++) {
    const c = ch.counts[b];
    if (!c) continue;
    const hgt = Math.max(1, c / ch.peak * (H - 2));
    g.fillRect(b / ch.bins * W, H - hgt, Math.max(1, W / ch.bins), hgt);
  }
}

// Doubles next to a value, for a wrap-around range whose ends stay kept.
function nextAfter(v, up) {
  const b = new DataView(new ArrayBuffer(8));
  if (v === 0) return up ? Number.MIN_VALUE : -Number.MIN_VALUE;
  b.setFloat64(0, v);
  let bits = b.getBigUint64(0);
  bits += (v > 0) === up ? 1n : -1n;
  b.setBigUint64(0, bits);
  return b.getFloat64(0);
}

function addCondition(k) {
  const r = rangeOf(k);
  if (!r || state.layer < 0) return;
  const wrap = $('wrap').checked;
  const cond = wrap
    // Keep what lies outside the selection, its ends included.
    ? { space: histo.space, channel: k, outside: 1, range: [nextAfter(r[0], true), nextAfter(r[1], false)] }
    : { space: histo.space, channel: k, outside: $('outside').checked ? 1 : 0, range: r };
  change(() => chosenLayer().conditions.push(cond));
}

$('space').onchange = () => { state.space = $('space').value; persist(); refreshHistograms(); };

// --- layers ---------------------------------------------------------------

function renderLayers() {
  const layers = state.template.layers;
  const root = $('layers');
  root.innerHTML = '';
  const lists = new Map([[0, root]]);
  layers.forEach((l, i) => {
    const li = document.createElement('li');
    const head = document.createElement('div');
    head.className = 'layer' + (i === state.layer ? ' chosen' : '');
    head.textContent = `${l.name || '(unnamed)'}  ·  ${l.conditions.length} condition(s)`;
    head.dataset.position = i;
    head.onclick = () => { state.layer = i; persist(); renderLayers(); schedulePreview(); renderHistograms && histo && renderHistograms(); };
    li.appendChild(head);
    const sub = document.createElement('ul');
    li.appendChild(sub);
    lists.set(i + 1, sub);
    (lists.get(l.parent) || root).appendChild(li);
  });
  renderLayerEdit();
  $('undo').disabled = !undoStack.length;
  $('redo').disabled = !redoStack.length;
}

function renderLayerEdit() {
  const box = $('layer-edit');
  box.innerHTML = '';
  const l = chosenLayer();
  if (!l) return;
  const name = document.createElement('input');
  name.value = l.name || '';
  name.setAttribute('aria-label', 'layer name');
  name.onchange = () => change(() => { l.name = name.value; });
  const parent = document.createElement('select');
  parent.setAttribute('aria-label', 'parent layer');
  parent.add(new Option('no parent', 0));
  state.template.layers.slice(0, state.layer).forEach((p, i) => parent.add(new Option(`parent: ${p.name || i}`, i + 1)));
  parent.value = l.parent;
  parent.onchange = () => change(() => { l.parent = Number(parent.value); });
  const row = document.createElement('div');
  row.className = 'row';
  row.append(name, parent);
  box.appendChild(row);
  const spaceName = (s) => (typeof s === 'string' ? s : (spaces.find((x) => x.value === s) || { name: s }).name);
  const channelName = (c) => {
    const s = spaces.find((x) => x.name === spaceName(c.space));
    return s ? s.channels[c.channel] : `channel ${c.channel}`;
  };
  l.conditions.forEach((c, i) => {
    const d = document.createElement('div');
    d.className = 'cond';
    d.innerHTML = `<span>${spaceName(c.space)} ${channelName(c)}</span>`;
    const lo = document.createElement('input'); lo.type = 'number'; lo.step = 'any'; lo.value = c.range[0];
    const hi = document.createElement('input'); hi.type = 'number'; hi.step = 'any'; hi.value = c.range[1];
    const out = document.createElement('label'); out.innerHTML = '<input type="checkbox"> out';
    out.firstChild.checked = !!c.outside;
    const del = document.createElement('button'); del.textContent = '×'; del.title = 'delete the condition';
    lo.onchange = hi.onchange = () => change(() => { c.range = [Number(lo.value), Number(hi.value)]; });
    out.firstChild.onchange = () => change(() => { c.outside = out.firstChild.checked ? 1 : 0; });
    del.onclick = () => change(() => l.conditions.splice(i, 1));
    d.append(lo, hi, out, del);
    box.appendChild(d);
  });
}

function addLayer(parent) {
  change(() => {
    const n = state.template.layers.length;
    state.template.layers.push({ name: `layer ${n + 1}`, number: n + 1, parent, user_data: 0, conditions: [] });
    state.layer = n;
  });
}
$('add-layer').onclick = () => addLayer(0);
$('add-child').onclick = () => addLayer(state.layer >= 0 ? state.layer + 1 : 0);
$('delete-layer').onclick = () => {
  if (state.layer < 0) return;
  change(() => {
    const p = state.layer + 1;
    const gone = state.template.layers[state.layer];
    state.template.layers.splice(state.layer, 1);
    for (const l of state.template.layers) {
      if (l.parent === p) l.parent = gone.parent;
      else if (l.parent > p) l.parent -= 1;
    }
    state.layer = Math.min(state.layer, state.template.layers.length - 1);
  });
};
$('undo').onclick = undo;
$('redo').onclick = redo;
document.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.target.tagName === 'INPUT') return;
  if (e.key === 'z') { e.preventDefault(); undo(); }
  if (e.key === 'y') { e.preventDefault(); redo(); }
});

// --- templates ------------------------------------------------------------

$('save-template').onclick = async () => {
  try {
    const r = await api('/api/template/save', { path: $('template-name').value, template: state.template });
    if (r.path) $('template-name').value = r.path;
    await showMessages(r.messages);
    loadFiles();
  } catch (err) {
    await showMessages(err.data && err.data.messages);
    await message(err.message);
  }
};
$('open-template').onclick = () => openTemplate($('template-name').value);
async function openTemplate(path) {
  try {
    const r = await api('/api/template/open', { path });
    await showMessages(r.messages);
    change(() => {
      state.template = r.template;
      for (const l of state.template.layers) l.conditions = l.conditions || [];
      state.layer = state.template.layers.length ? 0 : -1;
    });
    $('template-name').value = path;
  } catch (err) {
    await showMessages(err.data && err.data.messages);
    await message(err.message);
  }
}

// --- jobs -----------------------------------------------------------------

function renderParams() {
  const op = $('op').value;
  const box = $('op-params');
  const field = (label, id, value, attrs = '') => `<label>${label} <input id="${id}" type="number" value="${value}" ${attrs} style="width:60px"></label>`;
  box.innerHTML = {
    'segment': '<label><input type="checkbox" id="p-lut"> colour-table output</label>',
    'clean-binary': field('band', 'p-band', 0, 'min="0"'),
    'deburr': field('band', 'p-band', 0, 'min="0"'),
    'clean-colour': field('band', 'p-band', 0, 'min="0"'),
    'quantize': field('bits', 'p-bits', 8, 'min="3" max="8"'),
    'gray': '',
    'smooth': field('band', 'p-band', 0, 'min="0"') + field('neighbours', 'p-n', 8, 'min="4" max="8" step="4"'),
  }[op];
}
$('op').onchange = renderParams;

function jobParams(op) {
  const num = (id) => Number($(id).value);
  switch (op) {
    case 'segment': return { template: state.template, layer: state.layer, lut: $('p-lut').checked };
    case 'quantize': return { bits: num('p-bits') };
    case 'gray': return {};
    case 'smooth': return { band: num('p-band'), neighbours: num('p-n') };
    default: return { band: num('p-band') };
  }
}

let jobSource = null;
$('run').onclick = async () => {
  if (!info) return message('Open an image first.');
  const op = $('op').value;
  jobSource = state.image;
  // The job may end before the answer to its start arrives: the page is set
  // for a running job first, and the job's events move it on from there.
  $('run').disabled = true;
  $('stop').disabled = false;
  $('job-result').textContent = '';
  try {
    await api('/api/job', { op, source: state.image, output: $('output').value, params: jobParams(op) });
  } catch (err) {
    $('run').disabled = false;
    $('stop').disabled = true;
    await message(err.message);
  }
};
$('stop').onclick = () => api('/api/job/stop', {}).catch((err) => message(err.message));

function onProgress(e) {
  $('progress').hidden = false;
  $('progress-title').textContent = e.english && e.english !== e.title ? `${e.english} (${e.title})` : e.title;
  const span = Math.max(1, e.high - e.low);
  const pct = Math.max(0, Math.min(100, (e.pos - e.low) / span * 100));
  $('progress-bar').value = pct;
  $('progress-text').textContent = `${pct.toFixed(0)} %  ·  ${Math.round(e.rate)} lines/s`;
}

async function onDone(e) {
  $('run').disabled = false;
  $('stop').disabled = true;
  $('progress').hidden = true;
  const what = e.ok ? `Done in ${e.seconds.toFixed(2)} s: ${e.output}` : e.stopped ? 'Stopped: no file was written.' : 'The job failed; no file was written.';
  $('job-result').textContent = what + (e.changed !== undefined ? ` — ${e.changed} cells changed` : '');
  if (e.status && e.status.length) {
    const detail = document.createElement('div');
    detail.className = 'muted';
    detail.textContent = e.status.join('\n');
    $('job-result').appendChild(detail);
  }
  if (e.ok && e.output) {
    await loadFiles();
    const source = jobSource || state.image;
    await openImage(e.output, true);
    if (source && source !== e.output) {
      compare = { source, result: e.output };
      $('compare-box').hidden = false;
      draw();
    }
  }
}
$('compare').oninput = draw;
$('compare-box').ondblclick = () => { compare = null; $('compare-box').hidden = true; draw(); schedulePreview(); };

async function onQuestion(e) {
  const ok = await showDialog({ kind: 'question', text: boxText(e), original: e.text });
  api('/api/answer', { question_id: e.question_id, answer: ok ? 'ok' : 'cancel' }).catch(() => {});
}
async function onFileDialog(e) {
  const name = await showDialog({ kind: 'file', fileOpen: e.open, fileName: e.file_name });
  api('/api/answer', { question_id: e.question_id, answer: name || 'cancel' }).catch(() => {});
}

function listen(after) {
  const source = new EventSource('/api/events?after=' + after);
  source.onmessage = (m) => {
    const e = JSON.parse(m.data);
    if (e.type === 'progress') onProgress(e);
    else if (e.type === 'message') message(boxText(e), e.text);
    else if (e.type === 'question') onQuestion(e);
    else if (e.type === 'dialog') onFileDialog(e);
    else if (e.type === 'done') onDone(e);
    else if (e.type === 'started') { $('run').disabled = true; $('stop').disabled = false; }
  };
}

// --- start ----------------------------------------------------------------

async function start() {
  spaces = await api('/api/spaces');
  for (const s of spaces) $('space').add(new Option(s.name, s.name));
  $('space').value = state.space;
  renderParams();
  await loadFiles();
  renumber();
  renderLayers();
  if (state.image) await openImage(state.image, true);
  const job = await api('/api/job');
  if (job.running) { $('run').disabled = true; $('stop').disabled = false; }
  for (const q of job.pending || []) (q.type === 'dialog' ? onFileDialog : onQuestion)(q);
  listen(job.seq || 0);
  $('zoom-in').onclick = () => zoom(-1);
  $('zoom-out').onclick = () => zoom(1);
  $('zoom-fit').onclick = () => { if (info) { fit(); draw(); schedulePreview(); } };
  window.rvprep = { state, visibleRect, toScreen, ready: true };
}
start().catch((err) => message(err.message));
