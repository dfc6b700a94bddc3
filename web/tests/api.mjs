// The web host's API without a browser: every bad request is refused with
// a clear error and touches nothing; a second job is refused while one runs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { check, sampleFolder, startServer } from './common.mjs';

// A raw request, so that Host and Origin can be anything.
function request(server, method, url, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(url, server.origin);
    const req = http.request({ host: u.hostname, port: u.port, method, path: u.pathname + u.search, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        let json = null;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

const dir = sampleFolder();
const outside = fs.mkdtempSync(path.join(path.dirname(dir), 'rvprep-outside-'));
fs.copyFileSync(path.join(dir, 'map.png'), path.join(outside, 'secret.png'));
fs.symlinkSync(path.join(outside, 'secret.png'), path.join(dir, 'link-out.png'));
fs.symlinkSync(outside, path.join(dir, 'dir-out'));
const server = await startServer(dir);
const auth = { 'X-Rvprep-Token': server.token };
const get = (url, headers = auth) => request(server, 'GET', url, { headers });
const post = (url, body, headers = auth) => request(server, 'POST', url, { headers: { ...headers, 'Content-Type': 'application/json' }, body });

try {
  // The gate: token, Host, Origin.
  check((await get('/api/files', {})).status === 403, 'no token: 403');
  check((await get('/api/files', { 'X-Rvprep-Token': 'x'.repeat(server.token.length) })).status === 403, 'wrong token: 403');
  check((await get('/api/files', { Cookie: 'rvprep_token=' + server.token.slice(1) })).status === 403, 'wrong cookie: 403');
  check((await get('/', {})).status === 403, 'the page itself needs the token');
  check((await get('/?token=nope', {})).status === 403, 'the page refuses a wrong token in the URL');
  const entry = await get('/?token=' + server.token, {});
  check(entry.status === 302 && /rvprep_token=.*HttpOnly.*SameSite=Strict/.test(entry.headers['set-cookie']),
    'the URL with the token sets an HttpOnly, SameSite=Strict cookie');
  check((await get('/api/files', { ...auth, Host: 'evil.example:80' })).status === 403, 'a foreign Host header (DNS rebinding): 403');
  check((await get('/api/files', { ...auth, Origin: 'http://evil.example' })).status === 403, 'a cross-origin request: 403');
  check((await post('/api/job', { op: 'gray', source: 'map.png', output: 'g.tif' }, { ...auth, Origin: 'http://evil.example' })).status === 403,
    'a cross-origin job: 403');
  check(!fs.existsSync(path.join(dir, 'g.tif')), '... and nothing was written');
  check((await get('/api/files', { ...auth, 'Sec-Fetch-Site': 'cross-site' })).status === 403, 'a cross-site fetch: 403');
  const files = await get('/api/files');
  check(files.status === 200 && files.json.files.some((f) => f.path === 'map.png'), 'with the token the files are listed');
  check(!files.json.files.some((f) => f.path.startsWith('link-out') || f.path.startsWith('dir-out')),
    'links that leave the folder are not listed');

  // Paths that leave the folder.
  for (const bad of ['../' + path.basename(outside) + '/secret.png', path.join(outside, 'secret.png'), 'link-out.png',
    'dir-out/secret.png', 'a/../../x.png', 'map.png\u0001']) {
    const r = await get('/api/info?path=' + encodeURIComponent(bad));
    check(r.status >= 400 && r.json && r.json.error, `reading '${bad}' is refused: ${r.json && r.json.error}`);
  }
  for (const bad of ['../out.tif', '/tmp/out.tif', 'dir-out/out.tif', 'link-out.png']) {
    const r = await post('/api/job', { op: 'gray', source: 'map.png', output: bad });
    check(r.status === 400 && r.json.error, `writing '${bad}' is refused: ${r.json.error}`);
  }
  const r1 = await post('/api/template/save', { path: '../t.tem', template: { layers: [] } });
  check(r1.status === 400 && !fs.existsSync(path.join(path.dirname(dir), 't.tem')), 'a template outside the folder is refused');
  check(fs.readdirSync(outside).length === 1, 'nothing was written outside the folder');

  // Malformed requests.
  check((await post('/api/histogram', 'not json')).status === 400, 'malformed JSON: 400');
  check((await post('/api/histogram', '[1,2]')).status === 400, 'a body that is not an object: 400');
  const outRect = await post('/api/histogram', { path: 'map.png', rect: [0, 0, 5000, 5000], space: 'hsv' });
  check(outRect.status === 400 && /not inside the image of 1024 x 768/.test(outRect.json.error), `a rectangle outside the image: ${outRect.json.error}`);
  const badRect = await post('/api/preview', { path: 'map.png', rect: [10, 10, 5, 5], template: { layers: [] }, layer: 0 });
  check(badRect.status === 400, 'a reversed rectangle: 400');
  const space = await post('/api/histogram', { path: 'map.png', space: 'cmyk' });
  check(space.status === 400 && /cmyk/.test(space.json.error), `an unknown space: ${space.json.error}`);
  const tmpl = (cond) => ({ layers: [{ name: 'x', number: 1, parent: 0, user_data: 0, conditions: [cond] }] });
  const chan = await post('/api/preview', { path: 'map.png', rect: [0, 0, 64, 64], width: 64, height: 64,
    template: tmpl({ space: 'hsv', channel: 99, outside: 0, range: [0, 1] }), layer: 0 });
  check(chan.status === 400, `an unknown channel: ${chan.json && chan.json.error}`);
  const sp = await post('/api/preview', { path: 'map.png', rect: [0, 0, 64, 64], width: 64, height: 64,
    template: tmpl({ space: 'nope', channel: 0, outside: 0, range: [0, 1] }), layer: 0 });
  check(sp.status === 400 && /nope/.test(sp.json.error), `an unknown space in a condition: ${sp.json.error}`);
  const viewed = await post('/api/preview', { path: 'map.png', view: [-100.5, -50, 300.2, 200.9], margin: 10, width: 800, height: 800,
    template: tmpl({ space: 'hsv', channel: 2, outside: 0, range: [0, 212] }), layer: 0 });
  // The library truncates the window's area, which counts lines upward from
  // the bottom edge: right 300.2 -> 300, bottom 768 - 200.9 = 567.1 -> 567,
  // so the bottom line is 768 - 567 = 201, each side then widened by 10.
  check(viewed.status === 200 && viewed.headers['x-rvprep-rect'] === '0,0,310,211',
    `a view beyond the image is widened by its margin and limited to the image (${viewed.headers['x-rvprep-rect']})`);
  const away = await post('/api/preview', { path: 'map.png', view: [5000, 5000, 6000, 6000], width: 64, height: 64,
    template: tmpl({ space: 'hsv', channel: 2, outside: 0, range: [0, 212] }), layer: 0 });
  check(away.status === 400, `a view that shows no cell: ${away.json && away.json.error}`);
  const huge = await post('/api/preview', { path: 'map.png', rect: [0, 0, 64, 64], width: 1e9, height: 64, template: tmpl({ space: 'hsv', channel: 0, outside: 0, range: [0, 1] }), layer: 0 });
  check(huge.status === 400, 'a preview larger than 8192 pixels: 400');
  for (const z of ['31', '1000', '-1', 'x']) check((await get(`/api/tile?path=map.png&z=${z}&x=0&y=0`)).status >= 400, `zoom level ${z}: refused`);
  check((await get('/api/tile?path=map.png&z=0&x=99&y=0')).status === 404, 'a tile outside the image: 404');
  check((await get('/api/tile?path=map.png&z=12&x=0&y=0')).status === 200, 'the coarsest level still gives a tile');
  const unknown = await post('/api/job', { op: 'rm', source: 'map.png', output: 'x.tif' });
  check(unknown.status === 400 && /unknown job/.test(unknown.json.error), 'an unknown job is refused');
  const badArg = await post('/api/job', { op: 'quantize', source: 'map.png', output: 'x.tif', params: { bits: 99 } });
  check(badArg.status === 400 && /bits/.test(badArg.json.error), `an argument out of range is refused: ${badArg.json.error}`);
  check((await post('/api/answer', { question_id: 12345, answer: 'ok' })).status === 409, 'an answer to no question: 409');
  check((await post('/api/job/stop', {})).status === 409, 'a stop with no job: 409');

  // One job at a time: a question holds the first; the second is refused.
  const first = await post('/api/job', { op: 'clean-binary', source: 'ink-binary.png', output: 'c1.tif', params: { band: 0 } });
  check(first.status === 202, 'a job starts');
  const second = await post('/api/job', { op: 'gray', source: 'map.png', output: 'g2.tif' });
  check(second.status === 409 && /a job is running/.test(second.json.error), 'a second job while one runs: 409');
  let pending = [];
  for (let i = 0; i < 100 && !pending.length; i++) {
    pending = (await get('/api/job')).json.pending;
    await new Promise((r) => setTimeout(r, 50));
  }
  check(pending.length === 1 && pending[0].type === 'question', 'the job waits at its question');
  // Work beside the job has its own quiet context: it posts no event and
  // leaves the job's question waiting.
  const before = (await get('/api/job')).json.seq;
  const beside = await post('/api/preview', { path: 'map.png', rect: [0, 0, 200, 200], width: 200, height: 200,
    template: tmpl({ space: 'hsv', channel: 2, outside: 0, range: [0, 212] }), layer: 0 });
  const histo = await post('/api/histogram', { path: 'map.png', rect: [0, 0, 200, 200], space: 'hsv' });
  const tile = await get('/api/tile?path=map.png&z=0&x=0&y=0');
  const after = (await get('/api/job')).json;
  check(beside.status === 200 && histo.status === 200 && tile.status === 200 && after.seq === before &&
    after.pending.length === 1 && after.running, 'previews, histograms and tiles run beside the job without touching it');
  check((await post('/api/answer', { question_id: pending[0].question_id, answer: 'cancel' })).status === 200, 'the question is answered');
  let job;
  for (let i = 0; i < 100; i++) {
    job = (await get('/api/job')).json;
    if (!job.running) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  check(!job.running && !job.result.ok && !fs.existsSync(path.join(dir, 'c1.tif')), 'Cancel ends the job with no file');
  check(!fs.existsSync(path.join(dir, 'g2.tif')), 'the refused job wrote nothing');

  // A question with no page connected is answered Cancel after a grace period.
  check((await post('/api/job', { op: 'deburr', source: 'ink-binary.png', output: 'd1.tif', params: { band: 0 } })).status === 202,
    'a job starts with no page listening');
  for (let i = 0; i < 200; i++) {
    job = (await get('/api/job')).json;
    if (!job.running) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  check(!job.running && /cancelled/.test(job.result.status.join(' ')) && !fs.existsSync(path.join(dir, 'd1.tif')),
    `with no page the question is answered Cancel (${job.result.status})`);

  // Templates as JSON: the command's own text, which it builds into the same bytes.
  const layersJson = { layers: [{ name: 'ink', number: 1, parent: 0, user_data: 0, conditions: [{ space: 'hsv', channel: 2, outside: 0, range: [0, 212] }] }] };
  const asJson = await post('/api/template/save', { path: 'saved.json', template: layersJson });
  const back = await post('/api/template/open', { path: 'saved.json' });
  check(asJson.status === 200 && back.status === 200 && JSON.stringify(back.json.template) === JSON.stringify(JSON.parse(fs.readFileSync(path.join(dir, 'saved.json'), 'utf8'))),
    'a template saved as .json is the command\'s JSON and opens again');

  // The census counts the cells of the band's nodata entry apart.
  const plainCensus = await post('/api/census', { path: 'quantized.png' });
  const firstEntry = plainCensus.json.colours[0];
  spawnSync('gdal_translate', ['-q', '-a_nodata', String(firstEntry.index), path.join(dir, 'quantized.png'), path.join(dir, 'nodata.tif')]);
  const nodataCensus = await post('/api/census', { path: 'nodata.tif' });
  check(nodataCensus.status === 200 && nodataCensus.json.nodata_cells === firstEntry.cells &&
    !nodataCensus.json.colours.some((c) => c.index === firstEntry.index) &&
    nodataCensus.json.colours.length === plainCensus.json.colours.length - 1,
    `the census leaves the nodata entry out and counts it apart (${nodataCensus.text.slice(0, 120)})`);
} finally {
  const code = await server.stop();
  check(code === 0, 'the server ends with 0 on Ctrl-C');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(outside, { recursive: true, force: true });
}
