// Plays files that mkvmux writes in headless Chromium, as WebM's main readers are browsers.
//
//   node browser_test.mjs CASE --mkvmux PATH --sources DIR --out DIR
//
// CASE is one of:
//   seekable-webm  a seekable WebM (VP9, Opus) in a <video> element seeks to three times and
//                  shows the frame that holds each time
//   live-webm-mse  a live WebM appended to a MediaSource in 64 KiB pieces plays to its end
//   live-mkv-h264  a live Matroska file (H.264 with 2 s GOPs) seeks to three times and shows
//                  the right frames without a decode error
// Every frame of the sources shows its index in its pixels (fixtures/make_browser_source.sh);
// which frame a time should show comes from ffprobe's packets of the file under test. The
// files and Chromium's profile live in the case's own folder under --out, emptied first;
// they are served from there by a server of the test's own on 127.0.0.1.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { serveFolder } from './rangeserver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kPieceSize = 64 * 1024;
const kWaitMs = 30000; // one load, seek or append on a loaded 2-core machine
const kWatchdogMs = 110000;

function fail(message) {
    throw new Error(message);
}

function parseArguments(argv) {
    const options = { case: argv[0] };
    for (let i = 1; i < argv.length; i += 2) {
        const name = argv[i].replace(/^--/, '');
        if (!['mkvmux', 'sources', 'out'].includes(name) || argv[i + 1] === undefined) {
            fail(`usage: node browser_test.mjs CASE --mkvmux PATH --sources DIR --out DIR`);
        }
        options[name] = argv[i + 1];
    }
    for (const name of ['mkvmux', 'sources', 'out']) {
        if (!options[name]) {
            fail(`missing --${name}`);
        }
    }
    return options;
}

// Chromium from the setting ZR_CHROMIUM, else the first of its usual names on PATH.
function findChromium() {
    if (process.env.ZR_CHROMIUM) {
        return process.env.ZR_CHROMIUM;
    }
    for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
        for (const name of ['chromium', 'chromium-browser']) {
            const candidate = path.join(folder, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not here
            }
        }
    }
    fail('Chromium is not on PATH (scripts/setup.sh installs Debian\'s chromium); ' +
         'or name it in ZR_CHROMIUM');
}

async function loadPlaywright() {
    try {
        return await import('playwright-core');
    } catch (error) {
        fail(`playwright-core is not installed in ${here} (scripts/setup.sh runs npm ci there): ` +
             error.message);
    }
}

// Runs mkvmux on a source; `live` writes the live form (to standard output, into a file).
function mux(options, source, output, live) {
    const args = [path.join(options.sources, source), '-q', '-o', live ? '-' : output];
    const result = spawnSync(options.mkvmux, args, {
        stdio: ['ignore', live ? fs.openSync(output, 'w') : 'ignore', 'pipe'],
        encoding: 'utf8',
    });
    if (result.status !== 0) {
        fail(`mkvmux ${args.join(' ')} exited with ${result.status ?? result.signal}: ` +
             result.stderr);
    }
}

// The live form: a Segment whose size is unknown, right after the EBML header.
function segmentSizeIsUnknown(file) {
    const bytes = fs.readFileSync(file).subarray(0, 256);
    let offset = 0;
    const readVint = (keepMarker) => {
        const first = bytes[offset];
        let length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1)))) {
            ++length;
        }
        if (length > 8) {
            fail(`${file}: no EBML length at ${offset}`);
        }
        const dataBits = first & (0xff >> length);
        let value = BigInt(keepMarker ? first : dataBits);
        let allOnes = dataBits === 0xff >> length; // every length bit set: "unknown"
        for (let i = 1; i < length; ++i) {
            value = (value << 8n) | BigInt(bytes[offset + i]);
            allOnes = allOnes && bytes[offset + i] === 0xff;
        }
        offset += length;
        return { value, allOnes };
    };
    if (readVint(true).value !== 0x1a45dfa3n) {
        fail(`${file}: no EBML header`);
    }
    const headerSize = Number(readVint(false).value);
    offset += headerSize;
    if (readVint(true).value !== 0x18538067n) {
        fail(`${file}: no Segment after the EBML header`);
    }
    return readVint(false).allOnes;
}

// The video frames of a file in presentation order, [{start, end}] in seconds, and the end of
// its last packet of any stream, from ffprobe.
function probe(file) {
    const output = execFileSync(
        'ffprobe', ['-v', 'error', '-show_entries', 'packet=stream_index,pts_time,' +
                    'duration_time', '-show_entries', 'stream=index,codec_type', '-of', 'json',
                    file],
        { encoding: 'utf8', maxBuffer: 64 << 20 });
    const json = JSON.parse(output);
    const video = json.streams.find((s) => s.codec_type === 'video');
    if (!video) {
        fail(`${file}: ffprobe finds no video stream`);
    }
    let end = 0;
    const frames = [];
    for (const packet of json.packets) {
        const start = Number(packet.pts_time);
        const duration = Number(packet.duration_time);
        const isVideo = packet.stream_index === video.index;
        if (!Number.isFinite(start) || (isVideo && !Number.isFinite(duration))) {
            fail(`${file}: ffprobe gives a ${isVideo ? 'video frame' : 'packet'} without a ` +
                 `time${isVideo ? ' or a duration' : ''}`);
        }
        end = Math.max(end, start + (Number.isFinite(duration) ? duration : 0));
        if (isVideo) {
            frames.push({ start, end: start + duration });
        }
    }
    frames.sort((a, b) => a.start - b.start);
    return { frames, end };
}

// The frame whose presentation interval holds `time`, and a seek time in its middle, so
// that a millisecond of rounding in either reader cannot change the answer.
function frameAt(frames, time) {
    const index = frames.findIndex((f) => f.start <= time && time < f.end);
    if (index < 0) {
        fail(`no frame holds ${time} s`);
    }
    return { index, seekTime: (frames[index].start + frames[index].end) / 2 };
}

async function withBrowser(outFolder, body) {
    const { chromium } = await loadPlaywright();
    const executablePath = findChromium();
    const server = await serveFolder(path.join(outFolder, 'www'));
    // Chromium refuses to start as root with its sandbox on; any other user keeps it.
    const asRoot = process.getuid?.() === 0;
    const context = await chromium.launchPersistentContext(path.join(outFolder, 'profile'), {
        executablePath,
        headless: true,
        chromiumSandbox: !asRoot,
        timeout: kWaitMs * 2,
        // Without the networking switches Chromium keeps reaching for services that a closed
        // network refuses.
        args: ['--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update',
               '--disable-sync'],
    });
    try {
        const page = context.pages()[0] ?? (await context.newPage());
        page.on('console', (message) => console.log(`page: ${message.text()}`));
        page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
        await page.goto(`${server.url}player.html`, { timeout: kWaitMs });
        console.log(`${await context.browser()?.version() ?? 'Chromium'} at ${executablePath}`);
        return await body(page);
    } finally {
        await context.close();
        await server.close();
    }
}

// The seek cases: each seek must show the frame that holds its time, with no error.
function checkSeeks(name, result, expected) {
    const problems = [];
    result.seeks.forEach((seek, i) => {
        const line = `${name}: seek to ${seek.time.toFixed(3)} s showed ` +
                     `${seek.frame === null ? 'no frame' : `frame ${seek.frame}`}, ` +
                     `frame ${expected[i]} holds that time (currentTime ${seek.currentTime}, ` +
                     `readyState ${seek.readyState})`;
        console.log(line);
        if (seek.frame !== expected[i]) {
            problems.push(line);
        }
    });
    if (result.error !== null || result.errors.length > 0) {
        problems.push(`${name}: video error ${result.error ?? ''} ${result.errors.join('; ')}`);
    }
    return problems;
}

// Nominal seek times: forward into the third GOP, back into the first, on into the last
// (past the last key frame), each onto a frame that is not a key frame.
const kSeekTimes = [5.3, 1.7, 7.5];

async function seekCase(options, folder, source, fileName, live) {
    const file = path.join(folder, 'www', fileName);
    mux(options, source, file, live);
    if (segmentSizeIsUnknown(file) !== live) {
        fail(`${fileName} is not in the ${live ? 'live' : 'seekable'} form`);
    }
    const { frames } = probe(file);
    const targets = kSeekTimes.map((time) => frameAt(frames, time));
    return withBrowser(folder, async (page) => {
        const supported = await page.evaluate(
            (types) => support(types),
            ['video/webm; codecs="vp9,opus"', 'video/x-matroska; codecs="avc1.64000d"',
             'video/x-matroska; codecs="avc1.64000d,mp4a.40.2"']);
        for (const s of supported) {
            console.log(`${s.type}: canPlayType "${s.canPlayType}", MediaSource ${s.mediaSource}`);
        }
        const result = await page.evaluate(
            ([src, times, timeout]) => seekAndRead(src, times, timeout),
            [fileName, targets.map((t) => t.seekTime), kWaitMs]);
        return checkSeeks(fileName, result, targets.map((t) => t.index));
    });
}

async function mediaSourceCase(options, folder) {
    const file = path.join(folder, 'www', 'live.webm');
    mux(options, 'vp9-opus.webm', file, true);
    if (!segmentSizeIsUnknown(file)) {
        fail('live.webm is not in the live form');
    }
    const { frames, end } = probe(file);
    return withBrowser(folder, async (page) => {
        const result = await page.evaluate(
            ([src, type, piece, timeout]) => playThroughMediaSource(src, type, piece, timeout),
            ['live.webm', 'video/webm; codecs="vp9,opus"', kPieceSize, kWaitMs]);
        console.log(`live.webm: ${result.bytes} bytes in ${result.pieces} pieces; buffered ` +
                    `${JSON.stringify(result.buffered)}; ended at ${result.currentTime} s of ` +
                    `${result.duration} s (the file ends at ${end.toFixed(3)} s); last frame ` +
                    `shown ${result.lastFrame} of ${frames.length}; ${result.presentedFrames} ` +
                    `frames presented`);
        const problems = [];
        const near = (a, b) => Math.abs(a - b) <= 0.1;
        if (result.pieces !== Math.ceil(result.bytes / kPieceSize) || result.pieces < 2) {
            problems.push(`appended ${result.pieces} pieces of ${result.bytes} bytes`);
        }
        if (result.buffered.length !== 1 || result.buffered[0][0] > 0.1 ||
            !near(result.buffered[0][1], end)) {
            problems.push(`buffered ${JSON.stringify(result.buffered)}: not one range from 0 ` +
                          `to the file's end`);
        }
        if (!near(result.duration, end) || !near(result.currentTime, result.duration)) {
            problems.push(`ended at ${result.currentTime} s of ${result.duration} s, the file ` +
                          `ends at ${end} s`);
        }
        if (result.lastFrame !== frames.length - 1) {
            problems.push(`the last frame shown is ${result.lastFrame}, not ${frames.length - 1}`);
        }
        if (result.error !== null || result.errors.length > 0) {
            problems.push(`video error ${result.error ?? ''} ${result.errors.join('; ')}`);
        }
        return problems;
    });
}

const kCases = {
    'seekable-webm': (options, folder) =>
        seekCase(options, folder, 'vp9-opus.webm', 'seekable.webm', false),
    'live-webm-mse': (options, folder) => mediaSourceCase(options, folder),
    'live-mkv-h264': (options, folder) =>
        seekCase(options, folder, 'h264.mp4', 'live.mkv', true),
};

async function main() {
    const options = parseArguments(process.argv.slice(2));
    const run = kCases[options.case];
    if (!run) {
        fail(`no case ${options.case}: ${Object.keys(kCases).join(', ')}`);
    }
    const folder = path.resolve(options.out, options.case);
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(path.join(folder, 'www'), { recursive: true });
    fs.copyFileSync(path.join(here, 'player.html'), path.join(folder, 'www', 'player.html'));
    // Playwright's and Chromium's temporary files go into a folder of this run's own, near the
    // root: Chromium's socket there must have a path shorter than a socket address holds.
    const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'zr-browser-'));
    process.env.TMPDIR = temporary;
    const started = Date.now();
    let problems;
    try {
        problems = await run(options, folder);
    } finally {
        fs.rmSync(temporary, { recursive: true, force: true });
    }
    console.log(`${options.case}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    if (problems.length > 0) {
        fail(problems.join('\n'));
    }
    console.log(`${options.case}: passed`);
}

const watchdog = setTimeout(() => {
    console.error(`browser test: no result within ${kWatchdogMs / 1000} s`);
    process.exit(1);
}, kWatchdogMs);
watchdog.unref();
main().then(
    () => process.exit(0),
    (error) => {
        console.error(`FAILED: ${error.message}`);
        process.exit(1);
    });
