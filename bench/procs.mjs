// The processes of a tavlo started by a benchmark, found through /proc: the
// tavlo whose HOME is the run's own (other windows may run on the machine)
// and the web process below it, and their memory.
import fs from 'node:fs';

export function procStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = s.lastIndexOf(')');
    return {comm: s.slice(s.indexOf('(') + 1, close), ppid: Number(s.slice(close + 2).split(' ')[1])};
  } catch {
    return undefined;
  }
}

export function procHome(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith('HOME='))?.slice(5);
  } catch {
    return undefined;
  }
}

// {app, web}: the tavlo running `bin` with HOME `home`, and its web process.
export function findProcesses(bin, home) {
  const pids = fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const app = pids.find((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === bin && procHome(p) === home;
    } catch {
      return false;
    }
  });
  const web = pids.filter((p) => {
    const st = procStat(p);
    if (!app || !st || !st.comm.startsWith('WebKitWebProc')) return false;
    for (let q = st.ppid, depth = 0; q > 1 && depth < 5; q = procStat(q)?.ppid ?? 0, depth++) if (q === app) return true;
    return false;
  });
  return {app, web: web.at(-1)};
}

// KiB figures from /proc/PID/status, or null once the process is gone.
export function memory(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1]);
    return {rss: kib('VmRSS'), anon: kib('RssAnon'), hwm: kib('VmHWM')};
  } catch {
    return null;
  }
}
