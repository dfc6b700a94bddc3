// Walks the road of one segmentation in a real browser: open the sample,
// mark a region, read its histograms, drag a range into a condition, check
// the live preview against the segmentation kernel run by the command, add
// a child layer, save the template and compare its bytes with `rvprep
// template build`, run the segmentation and a binary cleaning (its question
// answered Cancel, then OK), stop a long job midway, reload and find the
// state back. A screenshot of each step goes to ARTIFACTS (default
// build/web-artifacts).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { check, launchBrowser, run, sampleFolder, startServer } from './common.mjs';

const artifacts = path.resolve(process.env.ARTIFACTS || 'build/web-artifacts');
fs.rmSync(artifacts, { recursive: true, force: true });
fs.mkdirSync(artifacts, { recursive: true });

const dir = sampleFolder();
// A big sheet for the job that is stopped midway: the map enlarged 8 times.
execFileSync('gdal_translate', ['-q', '-outsize', '800%', '800%', '-r', 'nearest', path.join(dir, 'map.tif'), path.join(dir, 'big.tif')]);
const server = await startServer(dir);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 1500, height: 900 } });
const errors = [];
page.on('pageerror', (e) => errors.push(e.message));
let step = 0;
const shot = async (name) => page.screenshot({ path: path.join(artifacts, `${String(++step).padStart(2, '0')}-${name}.png`) });

async function dialogText() {
  await page.waitForSelector('#dialog[open]');
  return page.textContent('#dialog-text');
}
// Answers the open dialog; returns once it closed or the next one opened.
async function answer(button) {
  const shown = await page.evaluate(() => window.rvprepDialogs);
  await page.click(button === 'ok' ? '#dialog-ok' : '#dialog-cancel');
  await page.waitForFunction((n) => !document.querySelector('#dialog').open || window.rvprepDialogs > n, shown);
}
async function waitJob() {
  await page.waitForFunction(() => document.querySelector('#run') && !document.querySelector('#run').disabled &&
    document.querySelector('#job-result').textContent !== '', null, { timeout: 60000 });
  return page.textContent('#job-result');
}
// Closes every dialog until none opens for half a second.
async function settle() {
  for (let quiet = 0; quiet < 5;) {
    await page.waitForTimeout(100);
    if (await page.isVisible('#dialog[open]')) { await answer('ok'); quiet = 0; } else quiet++;
  }
}
// Pixels of a PNG answer of the API, decoded by the browser.
async function pixels(url, body) {
  return page.evaluate(async ([u, b]) => {
    const res = await fetch(u, b ? { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) } : {});
    if (!res.ok) throw new Error(`${u}: ${res.status} ${await res.text()}`);
    const bmp = await createImageBitmap(await res.blob());
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    return { w: bmp.width, h: bmp.height, data: Array.from(g.getImageData(0, 0, bmp.width, bmp.height).data) };
  }, [url, body]);
}

try {
  // 1. Open the sample.
  await page.goto(server.url);
  await page.waitForFunction(() => window.rvprep && window.rvprep.ready);
  await page.click('#files li[data-path="map.tif"]');
  await page.waitForFunction(() => document.querySelector('#image-name').textContent.includes('map.tif'));
  await page.waitForSelector('#histograms canvas');
  await shot('opened');
  check((await page.textContent('#image-name')).includes('1024 x 768'), 'the sample opens in the view');

  // 2. Mark a region by dragging on the view.
  await page.check('input[name=mode][value=mark]');
  const box = await page.locator('#canvas').boundingBox();
  const [ax, ay] = await page.evaluate(() => window.rvprep.toScreen(100, 80));
  const [bx, by] = await page.evaluate(() => window.rvprep.toScreen(700, 600));
  await page.mouse.move(box.x + ax, box.y + ay);
  await page.mouse.down();
  await page.mouse.move(box.x + bx, box.y + by, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('#region').textContent.startsWith('region'));
  const region = await page.evaluate(() => window.rvprep.state.rect);
  check(Math.abs(region[0] - 100) <= 2 && Math.abs(region[3] - 600) <= 2, `a region is marked (${region})`);

  // 3. The three histograms of the HSV space for that region.
  await page.selectOption('#space', 'hsv');
  await page.waitForFunction(() => document.querySelectorAll('#histograms canvas').length === 3);
  await shot('histograms');
  check((await page.locator('#histograms .head').allTextContents()).length === 3, 'three channel histograms are shown');

  // 4. A layer, and a range dragged on the V histogram: the ink darker than the paper.
  await page.click('#add-layer');
  const v = page.locator('#histograms canvas').nth(2);
  const vb = await v.boundingBox();
  const binX = (bin, bins) => vb.x + (bin + 0.5) / bins * vb.width;
  await page.mouse.move(binX(0, 256), vb.y + vb.height / 2);
  await page.mouse.down();
  await page.mouse.move(binX(200, 256), vb.y + vb.height / 2, { steps: 10 });
  await page.mouse.up();
  await page.click('[data-add="2"]');
  const layers1 = await page.evaluate(() => window.rvprep.state.template.layers);
  check(layers1.length === 1 && layers1[0].conditions.length === 1 && layers1[0].conditions[0].channel === 2,
    `the dragged range became a condition (${JSON.stringify(layers1[0].conditions[0])})`);
  await page.waitForFunction(() => window.rvprepLastPreview);
  await shot('preview');

  // 5. The preview's pixels are the kernel's result for those cells.
  const template = await page.evaluate(() => window.rvprep.state.template);
  fs.writeFileSync(path.join(dir, 'page1.json'), JSON.stringify(template));
  run(['template', 'build', path.join(dir, 'page1.json'), path.join(dir, 'page1.tem')]);
  run(['segment', path.join(dir, 'map.tif'), path.join(dir, 'cli-seg.png'), '--template', path.join(dir, 'page1.tem'), '--layer', '0']);
  const preview = await pixels('/api/preview', { path: 'map.tif', rect: [256, 256, 512, 512], width: 256, height: 256, template, layer: 0 });
  const kernel = await pixels('/api/tile?path=cli-seg.png&z=0&x=1&y=1');
  check(preview.w === 256 && kernel.w === 256 && preview.data.every((b, i) => b === kernel.data[i]),
    'the preview equals the segmentation kernel cell for cell');
  const kept = preview.data.filter((b, i) => i % 4 === 0 && (b !== 255 || preview.data[i + 1] !== 255 || preview.data[i + 2] !== 255)).length;
  check(kept > 100 && kept < 256 * 256, `the preview keeps some cells and whitens others (${kept} kept)`);

  // 6. A child layer keeping the river blue (hue 200 to 240).
  await page.click('#add-child');
  const h = page.locator('#histograms canvas').nth(0);
  const hb = await h.boundingBox();
  const hueX = (deg) => hb.x + (deg / 360) * hb.width;
  await page.mouse.move(hueX(201), hb.y + hb.height / 2);
  await page.mouse.down();
  await page.mouse.move(hueX(239), hb.y + hb.height / 2, { steps: 10 });
  await page.mouse.up();
  await page.click('[data-add="0"]');
  const layers2 = await page.evaluate(() => window.rvprep.state.template.layers);
  check(layers2.length === 2 && layers2[1].parent === 1, 'a child layer under the first');
  await page.click('#undo');
  const undone = await page.evaluate(() => window.rvprep.state.template.layers[1].conditions.length);
  await page.click('#redo');
  const redone = await page.evaluate(() => window.rvprep.state.template.layers[1].conditions.length);
  check(undone === 0 && redone === 1, 'undo takes the condition back, redo brings it again');
  await page.waitForTimeout(400);
  await shot('child-layer');

  // 7. Save the template; its bytes equal `rvprep template build` of the same layers.
  await page.fill('#template-name', 'page.tem');
  await page.click('#save-template');
  const saved = await dialogText();
  await shot('template-saved');
  await answer('ok');
  check(saved.length > 0, `the library's save notice is shown (${saved})`);
  fs.writeFileSync(path.join(dir, 'page.json'), JSON.stringify(await page.evaluate(() => window.rvprep.state.template)));
  run(['template', 'build', path.join(dir, 'page.json'), path.join(dir, 'built.tem')]);
  check(Buffer.compare(fs.readFileSync(path.join(dir, 'page.tem')), fs.readFileSync(path.join(dir, 'built.tem'))) === 0,
    'the saved template is byte-identical to rvprep template build');

  // The library's own save dialog, when no name is given, is the page's file panel.
  await page.fill('#template-name', '');
  await page.click('#save-template');
  await page.waitForSelector('#dialog[open] #dialog-input:not([hidden])');
  await shot('save-dialog');
  await page.fill('#dialog-input', 'chosen.tem');
  await answer('ok');
  await dialogText();
  await answer('ok');
  check(Buffer.compare(fs.readFileSync(path.join(dir, 'chosen.tem')), fs.readFileSync(path.join(dir, 'built.tem'))) === 0 &&
    (await page.inputValue('#template-name')) === 'chosen.tem', 'the save dialog of the library arrives as the file panel');

  // 8. Run the segmentation of the chosen (child) layer on the whole image.
  await page.selectOption('#op', 'segment');
  await page.fill('#output', 'seg.tif');
  await page.click('#run');
  await dialogText();
  await answer('ok');
  const segResult = await waitJob();
  await shot('segmented');
  check(segResult.startsWith('Done') && fs.existsSync(path.join(dir, 'seg.tif')), `the segmentation ran (${segResult})`);

  // 9. Binary cleaning of a band not marked binary: Cancel, then OK.
  await page.click('#files li[data-path="ink-binary.png"]');
  await page.waitForFunction(() => document.querySelector('#image-name').textContent.includes('ink-binary.png'));
  await page.selectOption('#op', 'clean-binary');
  await page.fill('#output', 'clean.tif');
  await page.click('#run');
  const question = await dialogText();
  await shot('question');
  await answer('cancel');
  const failed = await waitJob();
  await settle();
  check(failed.includes('cancelled at the question'), `the job reports the Cancel (${failed})`);
  check(!fs.existsSync(path.join(dir, 'clean.tif')), `Cancel at "${question}" writes nothing`);
  await page.click('#run');
  await dialogText();
  await answer('ok');
  await dialogText();  // where the file went
  await answer('ok');
  const cleanResult = await waitJob();
  await shot('cleaned');
  check(cleanResult.startsWith('Done') && fs.existsSync(path.join(dir, 'clean.tif')), `OK cleans the band (${cleanResult})`);

  // 10. Stop a long job midway: no file left, no temporary either.
  await page.click('#files li[data-path="big.tif"]');
  await page.waitForFunction(() => document.querySelector('#image-name').textContent.includes('big.tif'), null, { timeout: 60000 });
  await page.selectOption('#op', 'quantize');
  await page.fill('#output', 'big-q.tif');
  await page.click('#run');
  const at = await (await page.waitForFunction(() => {
    const v = document.querySelector('#progress-bar').value;
    return v > 0 && v < 50 && v;
  }, null, { timeout: 60000, polling: 10 })).jsonValue();
  await page.click('#stop', { force: true });
  await shot('progress');
  const stopResult = await waitJob();
  await settle();
  const left = fs.readdirSync(dir).filter((f) => f.startsWith('big-q'));
  check(stopResult.startsWith('Stopped') && at < 90 && left.length === 0, `stopped at ${at.toFixed(0)} %: ${stopResult}; files left: ${left}`);

  // 11. Reload: the layers and the open image come back.
  await page.reload();
  await page.waitForFunction(() => window.rvprep && window.rvprep.ready);
  // The chosen layer's preview comes back over the reopened image too.
  await page.waitForFunction(() => window.rvprepLastPreview, null, { timeout: 30000 });
  await page.waitForTimeout(300);
  await shot('reloaded');
  const back = await page.evaluate(() => ({ layers: window.rvprep.state.template.layers.length, name: document.querySelector('#image-name').textContent }));
  check(back.layers === 2 && back.name.includes('big.tif'), 'after a reload the layers and the open image are back');
  check(errors.length === 0, 'no script error on the page' + (errors.length ? ': ' + errors.join('; ') : ''));
} finally {
  await browser.close();
  const code = await server.stop();
  check(code === 0, 'the server ends with 0 on Ctrl-C');
  fs.rmSync(dir, { recursive: true, force: true });
}
