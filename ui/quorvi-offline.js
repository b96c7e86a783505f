// Working on a phone while the workstation is out of reach. A ledger post that gets no answer at
// all is kept in this browser's localStorage as a queued action (its own "actionId", the method,
// the path and the body, never the staff token) and sent through the sync import once the
// workstation answers its ping again; the workstation remembers each actionId, so a batch sent
// twice posts once. The last exported ledger state is kept beside it for the page to show
// meanwhile. Everything is on window.QuorviOffline; it needs quorvi-shell.js.
'use strict';
(() => {

const QUEUE_KEY = 'quorvi-offline-queue';
const STATE_KEY = 'quorvi-offline-state';
// The posts a phone may make without the workstation: the ledger's own commands.
const QUEUED_PATHS = new Set(['/api/farmer', '/api/weigh-in', '/api/advance', '/api/route-intake']);
const BATCH_SIZE = 500;            // the import takes at most 1,000 actions a call
const PING_EVERY_MS = 10000;
const STATE_EVERY_MS = 60000;
const OUTCOMES = new Set(['applied', 'duplicate', 'rejected']);

const isObject = x => x !== null && typeof x === 'object' && !Array.isArray(x);
const isAction = a => isObject(a) && typeof a.actionId === 'string' && typeof a.path === 'string';

// ---------------------------------------------------------------- the queue

function readQueue() {
  try {
    const list = JSON.parse(localStorage.getItem(QUEUE_KEY) || '[]');
    return Array.isArray(list) ? list.filter(isAction) : [];
  } catch (e) {
    return [];
  }
}

function writeQueue(list) {
  if (list.length) localStorage.setItem(QUEUE_KEY, JSON.stringify(list));
  else localStorage.removeItem(QUEUE_KEY);
}

// A random (version 4) UUID. crypto.randomUUID needs a secure context, which a phone reaching
// the workstation by its LAN address over http is not; getRandomValues does not.
function newActionId() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, x => x.toString(16).padStart(2, '0')).join('');
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join('-');
}

// What the page is told: { waiting } after every change of the queue, with { sent, refused }
// after a batch went, or { error } when the workstation answered but took none.
const listeners = [];
const tell = news => { for (const fn of listeners) fn({ waiting: readQueue().length, ...news }); };

// A ledger post: the server's reply, or { ok, queued, waiting } when it could not be reached
// and the post was kept for later. Any other failure is thrown as the shell throws it. The post
// carries its actionId from the first try: when the connection drops after the workstation
// posted it, the queued copy is then recognised and not posted again.
async function post(path, body) {
  if (!QUEUED_PATHS.has(path)) return Quorvi.call('POST', path, body);
  const actionId = newActionId();
  try {
    return await Quorvi.call('POST', path, body, undefined, { 'X-Action-Id': actionId });
  } catch (e) {
    if (!(e instanceof Quorvi.UnreachableError)) throw e;
    const list = readQueue();
    list.push({ actionId, method: 'POST', path, body });
    try {
      writeQueue(list);
    } catch (full) {
      throw new Quorvi.RefusedError(e.message + ' This phone could not keep it for later either: its storage is full or switched off.');
    }
    tell({});
    keepPinging();
    return { ok: true, queued: true, waiting: list.length };
  }
}

// ---------------------------------------------------------------- sending the queue

let pinger = 0, sending = null;

function keepPinging() {
  if (!pinger) pinger = setInterval(send, PING_EVERY_MS);
}

// Sends what is queued once the workstation answers its ping; one run at a time.
function send() {
  if (!sending) sending = sendQueue().finally(() => { sending = null; });
  return sending;
}

async function sendQueue() {
  if (!readQueue().length) {
    clearInterval(pinger);
    pinger = 0;
    return;
  }
  try {
    await Quorvi.call('GET', '/api/quorvi/sync/ping');
  } catch (e) {
    return;  // still out of reach: the next ping tries again
  }
  let sent = 0, refused = 0;
  for (;;) {
    const batch = readQueue().slice(0, BATCH_SIZE);
    if (!batch.length) break;
    let reply;
    try {
      reply = await Quorvi.call('POST', '/api/quorvi/sync/import',
        { actions: batch.map(({ actionId, method, path, body }) => ({ actionId, method, path, body })) });
    } catch (e) {
      // gone again, or refused: everything not answered stays queued
      if (!(e instanceof Quorvi.UnreachableError)) tell({ sent, refused, error: e.message });
      else if (sent || refused) tell({ sent, refused });
      return;
    }
    const answered = new Set();
    for (const r of Array.isArray(reply.results) ? reply.results : []) {
      if (!isObject(r) || !OUTCOMES.has(r.outcome) || !batch.some(a => a.actionId === r.actionId)) continue;
      answered.add(r.actionId);
      if (r.outcome === 'rejected') refused++; else sent++;
    }
    // posts queued while the batch was on its way stay
    writeQueue(readQueue().filter(a => !answered.has(a.actionId)));
    if (isObject(reply.state)) keepState(reply.state, '');
    if (!answered.size) break;
  }
  tell({ sent, refused });
}

// ---------------------------------------------------------------- the state to work from

let stateAskedAt = 0;

function keepState(state, exportedAt) {
  try {
    localStorage.setItem(STATE_KEY, JSON.stringify({ savedAt: exportedAt || new Date().toISOString(), state }));
  } catch (e) {
    // too large for this browser's storage: the page works only while the workstation answers
  }
}

// { savedAt, state } of the last export kept, or null.
function lastState() {
  try {
    const kept = JSON.parse(localStorage.getItem(STATE_KEY) || 'null');
    return isObject(kept) && isObject(kept.state) ? kept : null;
  } catch (e) {
    return null;
  }
}

// Keeps a fresh export, at most once a minute, on the devices that may lose the workstation (not
// on the workstation itself); a refusal (no right to export) keeps nothing.
function refreshState() {
  if (Quorvi.onWorkstation() || Date.now() - stateAskedAt < STATE_EVERY_MS) return;
  stateAskedAt = Date.now();
  Quorvi.call('GET', '/api/quorvi/sync/export')
    .then(r => { if (isObject(r.state)) keepState(r.state, typeof r.exportedAt === 'string' ? r.exportedAt : ''); })
    .catch(() => {});
}

window.addEventListener('online', send);
if (readQueue().length) keepPinging();

window.QuorviOffline = Object.freeze({
  post, send, refreshState, lastState,
  waiting: () => readQueue().length,
  onChange: fn => { listeners.push(fn); },
});

})();
