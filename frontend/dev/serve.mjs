// Development only: serves dist/ with the fake host injected, for screenshots.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const dist = join(here, '..', 'dist');
const port = Number(process.argv[2] ?? 5174);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

createServer(async (req, res) => {
  const url = new URL(req.url ?? '/', 'http://localhost');
  let path = url.pathname === '/' ? '/index.html' : url.pathname;
  try {
    let body;
    if (path === '/fake-host.js') body = await readFile(join(here, 'fake-host.js'));
    else body = await readFile(join(dist, normalize(path).replace(/^(\.\.[/\\])+/, '')));
    if (path === '/index.html') {
      body = body.toString().replace('<script type="module"', '<script src="./fake-host.js"></script>\n    <script type="module"');
      if (url.searchParams.has('noroot')) body = body.replace('<div id="root"></div>', '');
    }
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
}).listen(port, '127.0.0.1');
