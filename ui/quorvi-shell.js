// The shell shared by the suite's pages: building elements from data, money and number display,
// the one function every server call goes through (with the staff token), the screen registry
// (with the screens a staff member may open), lists that fill as they scroll, the global error
// report and external links. Everything is on window.Quorvi.
'use strict';
(() => {

// ---------------------------------------------------------------- elements and text

// Builds an element. Strings among the children become text nodes, so data never becomes markup.
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value == null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) if (child != null && child !== false) node.append(child);
  return node;
}

// A screen's markup: the <template id="<id>-markup"> beside the script that mounts it.
const markup = id => document.getElementById(id + '-markup').content.cloneNode(true);
// A reply's member as text: "" for anything that is not a string.
const textOf = v => (typeof v === 'string' ? v : '');

// Text for the few places where markup is written as a string (a frame's srcdoc).
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeHtml = text => String(text).replace(/[&<>"']/g, c => ESCAPES[c]);

// Money is rounded like the ledger: to the cent, an exact half to the even cent.
function roundMoney(x) {
  const v = Number(x) * 100;
  if (!Number.isFinite(v)) return 0;
  const f = Math.floor(v), d = v - f;
  return (d > 0.5 ? f + 1 : d < 0.5 ? f : (f % 2 === 0 ? f : f + 1)) / 100;
}
const groupDigits = digits => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
// "#,##0.00" with fixed separators, whatever the browser's language.
function amount(x) {
  const n = roundMoney(x);
  const [whole, cents] = Math.abs(n).toFixed(2).split('.');
  return (n < 0 ? '-' : '') + groupDigits(whole) + '.' + cents;
}
const kes = x => 'KES ' + amount(x);
const count = n => groupDigits(String(Math.trunc(Number(n) || 0)));
const plural = (n, one, many) => count(n) + ' ' + (Number(n) === 1 ? one : many);

function localToday() {
  const d = new Date();
  const pad = n => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
}

// ---------------------------------------------------------------- server calls

// A refusal the clerk can act on: its message is shown as it is.
class RefusedError extends Error {}
// The server did not answer at all (the network is down or the workstation is off), as opposed
// to an answer that refuses.
class UnreachableError extends RefusedError {}

// Staff access: the one place where a call takes the staff token (`_qrv_tok` in the query when
// there is no JSON body, `_qrvToken` inside a JSON body) and where a 401 "rbacRequired" reply
// turns into the sign-in screen. The token lives in sessionStorage: it ends with the tab. The
// page says what signing in means through staff.onSignInNeeded (a function that resolves once
// somebody has signed in) and what a refusal for lack of permission means through staff.onDenied.
const TOKEN_KEY = 'quorvi-staff-token';
const staffHooks = { signInNeeded: null, denied: null };

function staffToken() {
  try { return sessionStorage.getItem(TOKEN_KEY) || ''; } catch (e) { return ''; }
}
function keepStaffToken(token) {
  try {
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else sessionStorage.removeItem(TOKEN_KEY);
  } catch (e) { /* storage refused: the session lasts as long as the page */ }
}

// A link or upload address under /api carrying the token in its query.
function signedPath(path) {
  const token = staffToken();
  if (!token) return path;
  return path + (path.includes('?') ? '&' : '?') + '_qrv_tok=' + encodeURIComponent(token);
}

const isJsonObject = body => body !== null && typeof body === 'object' && !Array.isArray(body);

const staffAccess = {
  withToken(method, path, body) {
    const token = staffToken();
    if (!token) return { path, body };
    if (isJsonObject(body)) return { path, body: { ...body, _qrvToken: token } };
    return { path: signedPath(path), body };
  },
  // Tells the page of a refusal for lack of permission; true when the reply asks for a sign-in,
  // and then the token is dropped.
  signInAsked(status, data) {
    if (status === 403 && data && data.rbacDenied === true && staffHooks.denied) staffHooks.denied(data);
    if (status !== 401 || !data || data.rbacRequired !== true) return false;
    keepStaffToken('');
    return true;
  },
};

// What a reply that is not "ok" says: its error, else its message (a provider that answered
// but accepted nothing).
function replyText(data) {
  for (const text of [data && data.error, data && data.message])
    if (typeof text === 'string' && text.trim()) return text.trim();
  return '';
}

// One server call: the JSON reply when it says "ok", else a RefusedError in the clerk's words.
// reply, when given, receives the response's headers and status; headers are sent besides.
async function call(method, path, body, reply, headers = {}) {
  const signed = staffAccess.withToken(method, path, body);
  const init = { method, cache: 'no-store', headers: { ...headers } };
  if (signed.body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(signed.body);
  }
  let res;
  try {
    res = await fetch(signed.path, init);
  } catch (e) {
    throw new UnreachableError('The server could not be reached. Check that it is running on the workstation, then try again.');
  }
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (reply) Object.assign(reply, { headers: res.headers, status: res.status });
  if (res.ok && data && data.ok !== false) return data;
  const said = replyText(data);
  if (staffAccess.signInAsked(res.status, data)) {
    const signedIn = staffHooks.signInNeeded ? staffHooks.signInNeeded() : null;
    // a read is asked again once somebody has signed in; a change is left for the clerk to redo
    if (method === 'GET' && signedIn) {
      await signedIn;
      return call(method, path, body, reply, headers);
    }
    throw new RefusedError(said || 'Sign in to go on.');
  }
  // 502: an outside service (an SMS or e-mail provider, the vendor) failed, in the server's words
  if (res.status >= 500 && !(res.status === 502 && said))
    throw new RefusedError('The server hit a problem and saved nothing' + (said ? ': ' + said : '.'));
  throw new RefusedError(said || 'The server did not accept this (HTTP ' + res.status + ').');
}

// ---------------------------------------------------------------- forms

// The message box of a form (its .msg[role=alert]): kind "ok", "warn" or "error"; empty text hides it.
function formMessage(form, kind, text) {
  const box = form.querySelector('.msg[role=alert]');
  box.className = 'msg ' + kind;
  box.textContent = text;
  box.hidden = !text;
}
const clearMessage = form => formMessage(form, 'ok', '');

// Runs one server command for a form: the buttons stay disabled while it runs (no double
// posting), a refusal is shown next to the form and leaves every field as it was typed.
async function runCommand(form, work) {
  if (form.dataset.busy) return;
  form.dataset.busy = '1';
  const buttons = Array.from(form.querySelectorAll('button'));
  for (const b of buttons) b.disabled = true;
  clearMessage(form);
  try {
    await work();
  } catch (e) {
    if (!(e instanceof RefusedError)) {
      console.error(e);
      reportError(e);
    }
    formMessage(form, 'error', e.message);
  } finally {
    delete form.dataset.busy;
    for (const b of buttons) b.disabled = false;
  }
}

// A figures list: rows of [label, value, class].
function figures(dl, rows) {
  dl.replaceChildren();
  for (const [label, value, cls] of rows) dl.append(el('dt', { class: cls }, label), el('dd', { class: cls }, value));
}

function emptyRow(tbody, columns, text) {
  tbody.replaceChildren(el('tr', null, el('td', { class: 'empty', colspan: columns }, text)));
}

// Fills a table body from a list, a few rows at a time as the clerk scrolls, so that a list of
// tens of thousands of rows never blocks the page.
class IncrementalRows {
  constructor(tbody, columns, rowOf, emptyText, caption) {
    Object.assign(this, { tbody, columns, rowOf, emptyText, caption, items: [], shown: 0 });
    this.sentinel = el('tr', { 'aria-hidden': 'true' }, el('td', { colspan: columns, class: 'muted small' }, 'Loading more…'));
    this.observer = new IntersectionObserver(entries => {
      if (entries.some(e => e.isIntersecting)) this.more();
    }, { rootMargin: '300px' });
  }
  show(items) {
    this.items = items;
    this.shown = 0;
    this.observer.unobserve(this.sentinel);
    if (!items.length) emptyRow(this.tbody, this.columns, this.emptyText);
    else { this.tbody.replaceChildren(); this.more(); }
    this.updateCaption();
  }
  more() {
    const end = Math.min(this.items.length, this.shown + 100);
    if (end <= this.shown) return;
    const frag = document.createDocumentFragment();
    for (let i = this.shown; i < end; i++) frag.append(this.rowOf(this.items[i]));
    this.shown = end;
    this.observer.unobserve(this.sentinel);
    this.sentinel.remove();
    this.tbody.append(frag);
    if (this.shown < this.items.length) {
      this.tbody.append(this.sentinel);
      this.observer.observe(this.sentinel);
    }
    this.updateCaption();
  }
  updateCaption() {
    if (this.caption) this.caption(this.shown, this.items.length);
  }
}

// ---------------------------------------------------------------- screens

// Screens register { id, title, icon, mount }: the registry adds a section (id "screen-" + id)
// to the host and a link (href "#" + id) to the navigation, and calls mount(section) at once.
// mount fills the section and may return { render, focus, picker }: render() redraws it from
// the current data, focus() names the field that takes the keyboard when it is shown.
// The shell shows the screen named in the location's hash once start() is called.
const screens = new Map();
let host = null, nav = null, currentId = '', started = false;

function attachScreens(navElement, hostElement) {
  nav = navElement;
  host = hostElement;
}

function registerScreen({ id, title, icon, mount }) {
  const section = el('section', { class: 'screen', id: 'screen-' + id, 'aria-labelledby': 'h-' + id, hidden: true });
  host.append(section);
  nav.append(el('a', { href: '#' + id }, el('i', { class: 'fa ' + icon, 'aria-hidden': 'true' }), el('span', null, title)));
  const screen = { id, title, section, ...(mount(section) || {}) };
  screens.set(id, screen);
  return screen;
}

// The screens a signed-in staff member may open (null: all); the others leave the navigation
// and cannot be opened by their address either.
let allowed = null;
const mayOpen = id => !allowed || allowed.has(id);

function limitScreens(ids) {
  allowed = ids ? new Set(ids) : null;
  for (const a of nav.querySelectorAll('a')) a.hidden = !mayOpen(a.getAttribute('href').slice(1));
  if (started && (!currentId || !mayOpen(currentId))) showScreen(location.hash.slice(1));
}

function showScreen(id) {
  const screen = (mayOpen(id) && screens.get(id)) || Array.from(screens.values()).find(s => mayOpen(s.id));
  if (!screen) {
    currentId = '';
    for (const s of screens.values()) s.section.hidden = true;
    return;
  }
  currentId = screen.id;
  for (const s of screens.values()) s.section.hidden = s !== screen;
  for (const a of nav.querySelectorAll('a')) {
    if (a.getAttribute('href') === '#' + screen.id) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  const link = nav.querySelector('a[aria-current]');
  if (link && window.matchMedia('(max-width:860px)').matches) link.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  if (screen.render) screen.render();
  const typing = screen.focus && !window.matchMedia('(pointer:coarse)').matches;
  const target = (typing && screen.focus()) || screen.section.querySelector('#h-' + screen.id);
  if (target) target.focus({ preventScroll: false });
}

// Shows a screen; a farmer (or other record) given is handed to its picker first.
function goTo(id, record) {
  const screen = screens.get(id);
  if (screen && screen.picker && record) screen.picker.set(record);
  if (location.hash === '#' + id) showScreen(id);
  else location.hash = id;
}

function startScreens() {
  if (started) return;
  started = true;
  window.addEventListener('hashchange', () => showScreen(location.hash.slice(1)));
  showScreen(location.hash.slice(1));
}

function renderCurrent() {
  const screen = screens.get(currentId);
  if (started && screen && screen.render) screen.render();
}

// ---------------------------------------------------------------- error reports

// Errors the page did not catch go to the workstation, which forwards them to the vendor: each
// message once, at most a few per page load. A report that fails is dropped, never reported.
const REPORTS_PER_LOAD = 5;
const reported = new Set();

function reportError(error) {
  try {
    const message = String((error && error.message) || error || 'Unexpected display issue').slice(0, 1000);
    if (reported.has(message) || reported.size >= REPORTS_PER_LOAD) return;
    reported.add(message);
    call('POST', '/api/quorvi/error-report', {
      section: currentId || 'workspace', error_message: message,
      error_stack: String((error && error.stack) || '').slice(0, 4000),
      url: location.href, user_agent: navigator.userAgent,
    }).catch(() => {});
  } catch (e) { /* nothing more to do */ }
}
window.addEventListener('error', e => reportError(e.error || e.message));
window.addEventListener('unhandledrejection', e => reportError(e.reason));

// ---------------------------------------------------------------- external links

// The desktop window cannot open a tab, so on the workstation itself the server opens the link
// in the default browser; a phone opens it as any link. Only web addresses are ever linked.
const onWorkstation = () => location.hostname === '127.0.0.1' || location.hostname === 'localhost';
const isWebAddress = url => /^https?:\/\/[^\s"'`$]+$/i.test(String(url));

function openExternal(url) {
  if (!isWebAddress(url)) return;
  if (onWorkstation()) call('POST', '/api/quorvi/open-url', { url }).catch(() => window.open(url, '_blank', 'noopener'));
  else window.open(url, '_blank', 'noopener');
}

// A link that leaves the page; text alone when url is not a web address.
function externalLink(url, text) {
  if (!isWebAddress(url)) return document.createTextNode(text);
  return el('a', { href: url, target: '_blank', rel: 'noopener noreferrer', onclick: e => {
    if (!onWorkstation()) return;
    e.preventDefault();
    openExternal(url);
  } }, text);
}

window.Quorvi = Object.freeze({
  el, markup, textOf, escapeHtml, roundMoney, amount, kes, count, plural, localToday,
  RefusedError, UnreachableError, call, formMessage, clearMessage, runCommand, figures, emptyRow, IncrementalRows,
  attachScreens, registerScreen, showScreen, goTo, startScreens, renderCurrent, limitScreens, mayOpen,
  currentScreen: () => currentId, screen: id => screens.get(id),
  staff: Object.freeze({
    token: staffToken, keep: keepStaffToken, signedPath,
    onSignInNeeded: fn => { staffHooks.signInNeeded = fn; },
    onDenied: fn => { staffHooks.denied = fn; },
  }),
  reportError, openExternal, externalLink, onWorkstation,
});

})();
