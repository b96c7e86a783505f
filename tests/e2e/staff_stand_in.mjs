// A stand-in for the workstation's staff access, answered inside the browser while the server
// has none: the configuration, sign-in, sign-out, saving and audit routes, and the gate's two
// answers for the other /api routes (401 without a session, 403 for an account that may neither
// create nor edit). Calls the gate lets through go on to the real server. PINs are kept as
// typed: this is a test double, not a store.
const ACTIONS = ['canCreate', 'canEdit', 'canDelete', 'canExport', 'canPrint', 'canViewFinancials', 'canManageSettings', 'canManageUsers'];
const actions = granted => Object.fromEntries(ACTIONS.map(a => [a, granted.includes(a)]));
const role = (id, name, fullAccess, allowedViews, allowedSuiteTabs, granted) =>
  ({ id, name, description: name, isSystem: true, fullAccess, allowedViews, allowedSuiteTabs, actions: actions(granted) });

export const BUILT_IN_ROLES = [
  role('admin', 'Owner / Administrator', true, ['*'], ['*'], ACTIONS),
  role('manager', 'Branch / Shift Manager', false, ['*'], ['customers', 'hardware', 'backups', 'updates', 'support', 'about'],
    ['canCreate', 'canEdit', 'canExport', 'canPrint', 'canViewFinancials']),
  role('cashier', 'Cashier / Front Desk', false, ['__preset_frontdesk__'], ['customers', 'hardware'], ['canCreate', 'canPrint']),
  role('accountant', 'Accountant / Auditor', false, ['__preset_finance__'], ['customers', 'backups', 'about'],
    ['canExport', 'canPrint', 'canViewFinancials']),
  role('viewer', 'Read-Only Viewer', false, ['0'], [], ['canPrint']),
];

const EXEMPT = ['/api/quorvi/sync/ping', '/api/quorvi/info', '/api/quorvi/error-report'];
const READ_ONLY = 'Your account has read-only access and cannot create or modify records.';

export class StaffStandIn {
  constructor() {
    this.store = {
      enabled: false, requireLoginOnStart: false, autoLockMinutes: 0, roles: structuredClone(BUILT_IN_ROLES),
      users: [{ id: 'usr-admin', name: 'Admin / Owner', username: 'admin', roleId: 'admin', pin: '', active: true }],
      auditLog: [],
    };
    this.sessions = new Map();
    this.calls = [];  // [method, path, token] of every /api call the page made
  }

  user(key) {
    const k = String(key || '').trim().toLowerCase();
    return k ? this.store.users.find(u => u.id.toLowerCase() === k || u.username.toLowerCase() === k) : undefined;
  }
  sessionUser(token) {
    const u = this.user(this.sessions.get(token));
    return u && u.active !== false ? u : undefined;
  }
  can(u, action) {
    const r = this.store.roles.find(x => x.id === u.roleId);
    return u.roleId === 'admin' || (r && (r.fullAccess || r.actions[action] === true));
  }
  audit(actor, event) {
    this.store.auditLog.unshift({ ts: '2026-12-15 10:00:00', actor: actor || 'System', event });
  }
  shown(u) {
    if (!u) return null;
    const { pin, ...rest } = u;
    return { ...rest, hasPin: !!pin };
  }
  view(token) {
    const s = this.store, current = this.sessionUser(token) || (s.enabled ? undefined : this.user('usr-admin'));
    return { ok: true, enabled: s.enabled, requireLoginOnStart: s.requireLoginOnStart, autoLockMinutes: s.autoLockMinutes,
      roles: s.roles, users: s.users.map(u => this.shown(u)), currentUser: this.shown(current), auditLog: s.auditLog,
      ...(token ? { token } : {}) };
  }
  signIn(u) {
    const token = 'QRVSESS-' + String(this.sessions.size + 1).padStart(24, '0');
    this.sessions.set(token, u.id);
    return token;
  }

  // The reply to one staff route: [status, body].
  answer(method, path, query, body) {
    const token = String(body.token || query.get('_qrv_tok') || query.get('token') || '').trim();
    if (path === '/api/quorvi/rbac/config') return [200, this.view(token)];
    if (path === '/api/quorvi/rbac/login') {
      const u = this.user(body.userId || body.username);
      if (!u) return [404, { ok: false, error: 'User account not found.' }];
      if (u.active === false) return [403, { ok: false, error: 'This staff account is currently suspended. Contact your administrator.' }];
      if (u.pin !== String(body.pin || '').trim()) {
        this.audit(u.name, 'Failed PIN sign-in attempt blocked');
        return [401, { ok: false, error: 'Incorrect PIN. Please try again.' }];
      }
      const t = this.signIn(u);
      this.audit(u.name, 'Signed in (' + u.roleId + ')');
      return [200, { ok: true, token: t, user: this.shown(u), config: this.view(t) }];
    }
    if (path === '/api/quorvi/rbac/logout') {
      const u = this.sessionUser(token);
      if (u) this.audit(u.name, 'Signed out / locked workstation');
      this.sessions.delete(token);
      return [200, { ok: true }];
    }
    if (path === '/api/quorvi/rbac/audit') {
      const u = this.sessionUser(token);
      if (body.event) this.audit(u ? u.name : body.actor, body.event);
      return [200, { ok: true }];
    }
    if (path === '/api/quorvi/rbac/save') return this.save(token, body);
    return [404, { ok: false, error: 'Not found.' }];
  }

  save(token, body) {
    const old = this.store, actor = this.sessionUser(token);
    if (old.enabled && !(actor && this.can(actor, 'canManageUsers')))
      return [403, { ok: false, rbacDenied: true, error: 'Administrator permission or Admin PIN is required to update users and roles.' }];
    const users = body.users.map((u, i) => {
      const { pin, hasPin, ...copy } = u;
      copy.id = copy.id || 'usr-test-' + i;
      copy.pin = pin || (this.user(copy.id) || {}).pin || '';
      return copy;
    });
    const admins = users.filter(u => u.active !== false && u.roleId === 'admin');
    if (!admins.length) return [422, { ok: false, error: 'At least one active Owner / Administrator account must remain enabled.' }];
    if (body.enabled && !admins.some(u => u.pin))
      return [422, { ok: false, error: 'Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access.' }];
    this.store = { ...old, enabled: body.enabled, requireLoginOnStart: body.requireLoginOnStart, autoLockMinutes: body.autoLockMinutes,
      roles: body.roles, users };
    this.audit(actor ? actor.name : 'Admin', body.auditNote || 'Updated staff users, roles & screen permissions');
    const t = token || this.signIn(actor || this.user('usr-admin'));
    return [200, this.view(t)];
  }

  // The gate's answer for any other /api call, or null to let it through.
  gate(method, path, token) {
    if (!this.store.enabled || EXEMPT.includes(path)) return null;
    const u = this.sessionUser(token);
    if (!u) return [401, { ok: false, rbacRequired: true, error: 'Please sign in with your staff account to perform this action.' }];
    if (method === 'GET') return null;
    if (!this.can(u, 'canCreate') && !this.can(u, 'canEdit')) return [403, { ok: false, rbacDenied: true, error: READ_ONLY }];
    return null;
  }

  // Answers the staff routes and gates the rest for every page of a browser context.
  async attach(context) {
    await context.route(url => new URL(url).pathname.startsWith('/api/'), async route => {
      const req = route.request(), url = new URL(req.url());
      let body = {};
      try { body = JSON.parse(req.postData() || '{}') || {}; } catch (e) { body = {}; }
      const token = String(url.searchParams.get('_qrv_tok') || body._qrvToken || '').trim();
      this.calls.push([req.method(), url.pathname, token]);
      const [status, json] = url.pathname.startsWith('/api/quorvi/rbac/')
        ? this.answer(req.method(), url.pathname, url.searchParams, body)
        : this.gate(req.method(), url.pathname, token) || [0, null];
      if (json) await route.fulfill({ status, json });
      else await route.fallback();
    });
  }
}
