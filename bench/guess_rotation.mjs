// PIN guessing from many /64s of one /48, as a LAN device that announces them on-link
// could: run inside a network namespace whose loopback holds 2001:db8:48:N::1 for each N
// (QM_NETS of them) and the server. Each guess comes from the next /64 in turn, so no
// single address is ever locked out; prints how many guesses were compared (401) and how
// many were refused unread (429), and the compared rate.
//   ip netns exec NS node bench/guess_rotation.mjs PORT SECONDS
import { request } from '../tests/lib/quillmere.mjs';

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] ?? 10);
const nets = Number(process.env.QM_NETS ?? 100);
const wrong = process.env.QM_WRONG ?? '000000';
const workers = Number(process.env.QM_WORKERS ?? 16);

export const netAddress = (n) => `2001:db8:48:${n.toString(16)}::1`;

const counts = {};
let next = 0;
const end = Date.now() + seconds * 1000;
async function worker() {
  while (Date.now() < end) {
    const from = netAddress(next++ % nets);
    try {
      const r = await request(port, { path: '/api/progress', address: '::1', host: `[::1]:${port}`, localAddress: from, headers: { 'X-Pin': wrong } });
      counts[r.status] = (counts[r.status] ?? 0) + 1;
    } catch (e) {
      counts.error = (counts.error ?? 0) + 1;
    }
  }
}
await Promise.all(Array.from({ length: workers }, worker));
const compared = counts[401] ?? 0;
process.stdout.write(JSON.stringify({ seconds, nets, counts, comparedPerHour: Math.round((compared / seconds) * 3600) }) + '\n');
