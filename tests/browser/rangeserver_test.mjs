// The browser tests' file server: byte ranges as a <video> element asks for them, and nothing
// outside the served folder, whatever the request path says.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { parseRange, serveFolder } from './rangeserver.mjs';

const output = process.env.ZR_TEST_OUTPUT;
assert.ok(output, 'ZR_TEST_OUTPUT names the folder of this test');
const served = path.join(output, 'served');
const outside = path.join(output, 'outside');
const content = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));
let server;

// A request with the path exactly as written: URL clients would resolve the dot segments.
function request(rawPath, { method = 'GET', headers = {} } = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request(
            { host: '127.0.0.1', port: server.port, path: rawPath, method, headers },
            (response) => {
                const chunks = [];
                response.on('data', (chunk) => chunks.push(chunk));
                response.on('end', () => resolve({ status: response.statusCode,
                                                   headers: response.headers,
                                                   body: Buffer.concat(chunks) }));
            });
        req.on('error', reject);
        req.end();
    });
}

before(async () => {
    fs.rmSync(output, { recursive: true, force: true });
    fs.mkdirSync(path.join(served, 'sub'), { recursive: true });
    fs.mkdirSync(outside, { recursive: true });
    fs.writeFileSync(path.join(served, 'file.webm'), content);
    fs.writeFileSync(path.join(served, 'sub', 'inner.mkv'), content.subarray(0, 10));
    fs.writeFileSync(path.join(served, 'empty.webm'), Buffer.alloc(0));
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
    fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(served, 'link.txt'));
    fs.symlinkSync(outside, path.join(served, 'linkdir'));
    server = await serveFolder(served);
});

after(async () => {
    await server?.close();
});

test('listens on 127.0.0.1 at a port of its own', () => {
    assert.ok(server.port > 0);
    assert.equal(server.url, `http://127.0.0.1:${server.port}/`);
});

test('a whole file, and HEAD without a body', async () => {
    const whole = await request('/file.webm');
    assert.equal(whole.status, 200);
    assert.equal(whole.headers['accept-ranges'], 'bytes');
    assert.equal(whole.headers['content-type'], 'video/webm');
    assert.deepEqual(whole.body, content);
    const head = await request('/file.webm', { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers['content-length'], String(content.length));
    assert.equal(head.body.length, 0);
    const inner = await request('/sub/inner.mkv');
    assert.equal(inner.status, 200);
    assert.equal(inner.headers['content-type'], 'video/x-matroska');
    assert.deepEqual(inner.body, content.subarray(0, 10));
    assert.equal((await request('/empty.webm')).body.length, 0);
});

test('byte ranges', async () => {
    const cases = [
        // header, status, first byte, last byte (inclusive)
        ['bytes=0-9', 206, 0, 9],
        ['bytes=990-', 206, 990, 999],
        ['bytes=-5', 206, 995, 999],
        ['bytes=-5000', 206, 0, 999],
        ['bytes=500-5000', 206, 500, 999],
        ['bytes=999-999', 206, 999, 999],
        ['bytes=1000-', 416],
        ['bytes=10-5', 416],
        ['bytes=-0', 416],
        ['bytes=-', 416],
        ['bytes=0-1,5-6', 200, 0, 999], // several ranges: the whole file is a valid answer
        ['items=0-1', 200, 0, 999],
    ];
    for (const [header, status, first, last] of cases) {
        const response = await request('/file.webm', { headers: { Range: header } });
        assert.equal(response.status, status, header);
        if (status === 416) {
            assert.equal(response.headers['content-range'], `bytes */${content.length}`, header);
            continue;
        }
        assert.deepEqual(response.body, content.subarray(first, last + 1), header);
        if (status === 206) {
            assert.equal(response.headers['content-range'],
                         `bytes ${first}-${last}/${content.length}`, header);
        }
    }
    assert.equal(parseRange('bytes=0-', 0), 'bad');
});

test('nothing outside the folder is served', async () => {
    const attempts = [
        '/../outside/secret.txt', '/%2e%2e/outside/secret.txt', '/..%2foutside%2fsecret.txt',
        '/sub/../../outside/secret.txt', '/sub/%2e%2e/%2e%2e/outside/secret.txt',
        '/link.txt', '/linkdir/secret.txt', '/..%5coutside%5csecret.txt',
        `/${encodeURIComponent(path.join(outside, 'secret.txt'))}`, '//outside/secret.txt',
        '/file.webm%00.txt', '/%E0%A4%A', '/', '/sub', '/missing.webm',
    ];
    for (const attempt of attempts) {
        const response = await request(attempt);
        assert.equal(response.status, 404, attempt);
        assert.ok(!response.body.toString().includes('secret'), attempt);
    }
    // Dot segments that stay inside resolve there.
    assert.equal((await request('/sub/../file.webm')).status, 200);
});

test('only GET and HEAD', async () => {
    const response = await request('/file.webm', { method: 'POST' });
    assert.equal(response.status, 405);
    assert.equal(response.headers.allow, 'GET, HEAD');
});
