// One thread's share of the pollers of load.mjs's pollInThreads, for a fixed time.
import { parentPort, workerData } from 'node:worker_threads';
import { poll } from './load.mjs';

const { seconds, ...rest } = workerData;
const end = Date.now() + seconds * 1000;
const r = await poll({ ...rest, running: () => Date.now() < end });
parentPort.postMessage({ ...r, latencies: Float64Array.from(r.latencies) });
