// The register's 30-second timer: the heartbeat to the server, and the sync
// when the app is offline or an offline sale waits.
import { apiRequest } from '../core/client.js';
import { posState, pendingCount, newKey, jobsIn } from './pos-state.js';
import { APP_VERSION, HEARTBEAT_PERIOD_MS, QUEUE_COUNT_CAP, isOfflineSale } from './jobs.js';
import { autoSync } from './outbox.js';
import { offlineWhenUnanswered } from './reachability.js';
import { openPrintJobCount } from '../printing/jobs.js';

export function queueCount() {
  return Math.min(pendingCount() + openPrintJobCount(posState.printJobs), QUEUE_COUNT_CAP);
}

export async function appHeartbeat() {
  if (!posState.principal || posState.signingOut) return;
  if (!posState.online) {
    await autoSync();
    return;
  }
  if (!posState.deviceId) return;
  try {
    await apiRequest(`/cash-register/devices/${encodeURIComponent(posState.deviceId)}/heartbeat`, {
      method: 'POST',
      body: {
        appVersion: APP_VERSION,
        online: posState.online,
        queueCount: queueCount(),
        configurationRevision: posState.configuration?.configurationRevision ?? null,
      },
      key: newKey(),
    });
  } catch (failure) {
    // Unanswered, the business is out of reach: the next tick reconnects.
    // Any other miss is sent again in 30 seconds.
    if (offlineWhenUnanswered(failure)) return;
  }
  if (jobsIn(posState.outbox).some((job) => job.status === 'QUEUED' && isOfflineSale(job))) await autoSync();
}

let timer = null;

const beat = () => { appHeartbeat().catch(() => {}); };

/**
 * Starts the timer (and beats once now). The shell starts it when the page
 * opens and stops it when the page closes; sign-out, sign-in, a register
 * change and a failed beat leave it running.
 */
export function startHeartbeat() {
  stopHeartbeat();
  timer = setInterval(beat, HEARTBEAT_PERIOD_MS);
  beat();
}

export function stopHeartbeat() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

/** A changed register beats at once while the timer runs. */
export function registerChanged() {
  if (timer !== null) beat();
}
