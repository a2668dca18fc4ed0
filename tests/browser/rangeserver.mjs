// A static file server for the browser tests: serves the files of one folder on 127.0.0.1 and
// answers Range requests, which a <video> element needs to seek. Nothing outside the folder is
// reachable: a path that leaves it (.., an encoded slash, a symbolic link out) is refused.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.webm': 'video/webm',
    '.mkv': 'video/x-matroska',
    '.mp4': 'video/mp4',
};

// Returns {start, end} (inclusive) for a single byte range of a file of `size` bytes, null when
// the header asks for none we serve whole (absent, another unit, several ranges), or 'bad' when
// it cannot be satisfied.
export function parseRange(header, size) {
    if (header === undefined) {
        return null;
    }
    const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
    if (!match) {
        return null; // several ranges or another unit: the whole file is a valid answer
    }
    const [, first, last] = match;
    if (first === '' && last === '') {
        return 'bad';
    }
    let start;
    let end;
    if (first === '') {
        const suffix = Number(last); // the last N bytes
        if (suffix === 0) {
            return 'bad';
        }
        start = Math.max(0, size - suffix);
        end = size - 1;
    } else {
        start = Number(first);
        end = last === '' ? size - 1 : Math.min(Number(last), size - 1);
    }
    if (start > end) {
        return 'bad'; // starts past the end (of an empty file too)
    }
    return { start, end };
}

// Maps a request path to a file inside `root` (a real path), or returns null.
function resolveInside(root, requestUrl) {
    let pathname;
    try {
        pathname = decodeURIComponent(new URL(requestUrl, 'http://127.0.0.1').pathname);
    } catch {
        return null;
    }
    if (pathname.includes('\0') || pathname.includes('\\')) {
        return null;
    }
    const relative = path.normalize(pathname).replace(/^\/+/, '');
    if (relative === '' || relative.split('/').includes('..')) {
        return null;
    }
    let real;
    try {
        real = fs.realpathSync(path.join(root, relative));
    } catch {
        return null;
    }
    const inside = path.relative(root, real);
    if (inside === '' || inside.startsWith('..') || path.isAbsolute(inside)) {
        return null;
    }
    return real;
}

function handle(root, request, response) {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
        response.writeHead(405, { Allow: 'GET, HEAD' });
        response.end();
        return;
    }
    const file = resolveInside(root, request.url);
    let info = null;
    if (file !== null) {
        try {
            info = fs.statSync(file);
        } catch {
            info = null;
        }
    }
    if (info === null || !info.isFile()) {
        response.writeHead(404, { 'Content-Type': 'text/plain' });
        response.end('not found\n');
        return;
    }
    const headers = {
        'Accept-Ranges': 'bytes',
        'Content-Type': kTypes[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
    };
    const size = info.size;
    const range = parseRange(request.headers.range, size);
    if (range === 'bad') {
        response.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}` });
        response.end();
        return;
    }
    const start = range ? range.start : 0;
    const end = range ? range.end : size - 1;
    headers['Content-Length'] = String(size === 0 ? 0 : end - start + 1);
    if (range) {
        headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    response.writeHead(range ? 206 : 200, headers);
    if (request.method === 'HEAD' || size === 0) {
        response.end();
        return;
    }
    const stream = fs.createReadStream(file, { start, end });
    stream.on('error', () => response.destroy());
    stream.pipe(response);
}

// Starts serving `folder` on 127.0.0.1 at a free port. Resolves to {port, url, close()}.
export async function serveFolder(folder) {
    const root = fs.realpathSync(folder);
    const server = http.createServer((request, response) => handle(root, request, response));
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', resolve);
    });
    const { port } = server.address();
    return {
        port,
        url: `http://127.0.0.1:${port}/`,
        close: () =>
            new Promise((resolve) => {
                server.closeAllConnections();
                server.close(() => resolve());
            }),
    };
}
