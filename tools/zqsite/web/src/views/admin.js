// What an admin changes: the tag registry, users and roles, zones; and the
// audit trail of every change, whoever made it.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { t } from '../i18n.js';
import { api, enc } from '../api.js';
import { go } from '../router.js';
import { useResource } from '../hooks.js';
import { showDateTime, today } from '../time.js';
import { Loading, Problem } from './common.js';

const tabs = ['registry', 'users', 'zones', 'audit'];
const roles = ['viewer', 'operator', 'admin'];

// Runs a change, then reloads; the error stays on screen until the next try.
function useAction(after) {
  const [error, setError] = useState(null);
  const [done, setDone] = useState(false);
  async function run(path, options) {
    setError(null);
    setDone(false);
    try {
      await api(path, options);
      setDone(true);
      after();
      return true;
    } catch (failure) {
      setError(failure);
      return false;
    }
  }
  return { error, done, run };
}

function field(setter) {
  return (e) => setter(e.currentTarget.value);
}

// uid,label,group per line; a first line naming the columns is passed over;
// fields may be quoted, with "" for a quote inside.
export function parseRegistryCsv(text) {
  const rows = [];
  text.split(/\r?\n/).forEach((line, index) => {
    if (!line.trim()) return;
    const fields = [];
    let field = '';
    let quoted = false;
    for (let i = 0; i < line.length; i += 1) {
      const ch = line[i];
      if (quoted) {
        if (ch === '"' && line[i + 1] === '"') {
          field += '"';
          i += 1;
        } else if (ch === '"') quoted = false;
        else field += ch;
      } else if (ch === '"') quoted = true;
      else if (ch === ',') {
        fields.push(field);
        field = '';
      } else field += ch;
    }
    fields.push(field);
    const [uid = '', label = '', group = ''] = fields.map((f) => f.trim());
    if (index === 0 && uid.toLowerCase() === 'uid') return;
    rows.push({ line: index + 1, uid: uid.toUpperCase(), label, group });
  });
  return rows;
}

function TagEditor({ tag, onClose, onSaved }) {
  const [label, setLabel] = useState(tag?.label || '');
  const [group, setGroup] = useState(tag?.group || '');
  const [uid, setUid] = useState(tag?.uid || '');
  const [reissue, setReissue] = useState(false);
  const [from, setFrom] = useState(today());
  const action = useAction(onSaved);
  async function submit(e) {
    e.preventDefault();
    // One call for all three: a new UID is added, a known one edited, and with
    // 'from' the UID passes to its new holder from that local midnight on.
    const target = tag ? tag.uid : uid.trim().toUpperCase();
    const body = reissue ? { label, group, from: new Date(`${from}T00:00`).toISOString() } : { label, group };
    const ok = await action.run(`/api/tags/${enc(target)}`, { method: 'PUT', body });
    if (ok) onClose();
  }
  return html`
    <form class="editor" onSubmit=${submit} data-tag-editor>
      <label>${t('tag.uid')}<input value=${uid} required pattern="[0-9A-Fa-f]{8}" disabled=${Boolean(tag)} onInput=${field(setUid)} /></label>
      <label>${t('tag.label')}<input value=${label} required onInput=${field(setLabel)} /></label>
      <label>${t('tag.group')}<input value=${group} onInput=${field(setGroup)} /></label>
      ${tag && html`<label class="inline"><input type="checkbox" checked=${reissue} onChange=${(e) => setReissue(e.currentTarget.checked)} />${t('admin.reissue')}</label>`}
      ${reissue && html`<label>${t('admin.reissue_from')}<input type="date" value=${from} onInput=${field(setFrom)} /></label>`}
      <${Problem} error=${action.error} />
      <div class="row"><button type="submit">${t('common.save')}</button><button type="button" class="ghost" onClick=${onClose}>${t('common.cancel')}</button></div>
    </form>`;
}

function Registry() {
  const [filter, setFilter] = useState('');
  const tags = useResource(`/api/tags?limit=500${filter ? `&q=${enc(filter)}` : ''}`, ['admin', 'tags']);
  const [editing, setEditing] = useState(null); // null, 'new', or a tag
  const [csv, setCsv] = useState(null);
  const [importing, setImporting] = useState(null); // { done, total, failed: [line numbers] }
  const list = Array.isArray(tags.data) ? tags.data : tags.data?.items || [];
  async function importCsv(e) {
    e.preventDefault();
    if (!csv) return;
    const rows = parseRegistryCsv(await csv.text());
    const state = { done: 0, total: rows.length, failed: [] };
    setImporting({ ...state });
    for (const row of rows) {
      try {
        if (!row.uid) throw new Error('no uid');
        await api(`/api/tags/${enc(row.uid)}`, { method: 'PUT', body: { label: row.label, group: row.group } });
      } catch {
        state.failed.push(row.line);
      }
      state.done += 1;
      setImporting({ ...state });
    }
    tags.reload();
  }
  return html`
    <div data-admin-registry>
      <div class="row">
        <label class="grow">${t('admin.filter')}<input value=${filter} onInput=${field(setFilter)} /></label>
        <button type="button" onClick=${() => setEditing('new')} data-tag-add>${t('admin.tag_add')}</button>
      </div>
      <form class="row" onSubmit=${importCsv}>
        <label class="button ghost file-pick">${t('admin.import_csv')}<input type="file" data-import-file accept=".csv,text/csv" onChange=${(e) => setCsv(e.currentTarget.files[0] || null)} /></label>
        ${csv && html`<span class="muted" translate=${false}>${csv.name}</span>`}
        <button type="submit" disabled=${!csv} data-import>${t('admin.import')}</button>
      </form>
      <p class="muted">${t('admin.import_hint')}</p>
      ${importing && html`<p class=${importing.failed.length ? 'error' : 'ok-note'} data-import-result>
        ${t('admin.imported', { done: importing.done - importing.failed.length, total: importing.total })}
        ${importing.failed.length > 0 && ` ${t('admin.import_failed', { lines: importing.failed.join(', ') })}`}
      </p>`}
      ${editing && html`<${TagEditor} tag=${editing === 'new' ? null : editing} onClose=${() => setEditing(null)} onSaved=${tags.reload} />`}
      <${Problem} error=${tags.error} />
      <${Loading} when=${tags.loading} />
      <div class="table-wrap">
        <table>
          <thead><tr><th scope="col">${t('tag.uid')}</th><th scope="col">${t('tag.label')}</th><th scope="col">${t('tag.group')}</th><th scope="col">${t('admin.actions')}</th></tr></thead>
          <tbody>
            ${list.map((tag) => html`
              <tr key=${tag.uid} data-uid=${tag.uid}>
                <td class="mono">${tag.uid}</td><td>${tag.label}</td><td>${tag.group || '—'}</td>
                <td><button type="button" class="ghost" onClick=${() => setEditing(tag)}>${t('common.edit')}</button></td>
              </tr>`)}
          </tbody>
        </table>
      </div>
    </div>`;
}

function UserEditor({ user, onClose, onSaved }) {
  const [name, setName] = useState(user?.name || '');
  const [role, setRole] = useState(user?.role || 'viewer');
  const [password, setPassword] = useState('');
  const action = useAction(onSaved);
  async function submit(e) {
    e.preventDefault();
    const body = { role, ...(password ? { password } : {}) };
    const ok = user
      ? await action.run(`/api/users/${enc(user.name)}`, { method: 'PUT', body })
      : await action.run(`/api/users/${enc(name)}`, { method: 'PUT', body });
    if (ok) onClose();
  }
  return html`
    <form class="editor" onSubmit=${submit} data-user-editor>
      <label>${t('admin.user_name')}<input value=${name} required disabled=${Boolean(user)} autocomplete="off" onInput=${field(setName)} /></label>
      <label>${t('admin.role')}<select value=${role} onChange=${field(setRole)}>${roles.map((r) => html`<option value=${r}>${t(`role.${r}`)}</option>`)}</select></label>
      <label>${user ? t('admin.new_password') : t('login.password')}<input type="password" autocomplete="new-password" required=${!user} minlength="8" value=${password} onInput=${field(setPassword)} /></label>
      <${Problem} error=${action.error} />
      <div class="row"><button type="submit">${t('common.save')}</button><button type="button" class="ghost" onClick=${onClose}>${t('common.cancel')}</button></div>
    </form>`;
}

function Users({ me }) {
  const users = useResource('/api/users', ['admin']);
  const [editing, setEditing] = useState(null);
  const removing = useAction(users.reload);
  const list = Array.isArray(users.data) ? users.data : [];
  return html`
    <div data-admin-users>
      <button type="button" onClick=${() => setEditing('new')}>${t('admin.user_add')}</button>
      ${editing && html`<${UserEditor} user=${editing === 'new' ? null : editing} onClose=${() => setEditing(null)} onSaved=${users.reload} />`}
      <${Problem} error=${users.error || removing.error} />
      <div class="table-wrap">
        <table>
          <thead><tr><th scope="col">${t('admin.user_name')}</th><th scope="col">${t('admin.role')}</th><th scope="col">${t('admin.actions')}</th></tr></thead>
          <tbody>
            ${list.map((user) => html`
              <tr key=${user.name}>
                <td translate=${false}>${user.name}</td><td>${t(`role.${user.role}`)}</td>
                <td class="row">
                  <button type="button" class="ghost" onClick=${() => setEditing(user)}>${t('common.edit')}</button>
                  ${user.name !== me.name && html`<button type="button" class="ghost danger" onClick=${() => confirm(t('admin.user_remove_confirm', { name: user.name })) && removing.run(`/api/users/${enc(user.name)}`, { method: 'DELETE' })}>${t('common.remove')}</button>`}
                </td>
              </tr>`)}
          </tbody>
        </table>
      </div>
    </div>`;
}

function ZoneRow({ zone, onSaved }) {
  const [name, setName] = useState(zone.name);
  const [capacity, setCapacity] = useState(zone.capacity ?? '');
  const action = useAction(onSaved);
  function save(e) {
    e.preventDefault();
    action.run(`/api/zones/${enc(zone.id)}`, { method: 'PUT', body: { name, capacity: capacity === '' ? null : Number(capacity) } });
  }
  return html`
    <tr>
      <td class="mono">${zone.id}</td>
      <td><input aria-label=${t('admin.zone_name')} value=${name} onInput=${field(setName)} /></td>
      <td><input aria-label=${t('admin.capacity')} type="number" min="0" value=${capacity} onInput=${field(setCapacity)} /></td>
      <td><button type="button" class="ghost" onClick=${save}>${t('common.save')}</button><${Problem} error=${action.error} />${action.done && html`<span class="ok-note">${t('common.saved')}</span>`}</td>
    </tr>`;
}

function Zones() {
  const zones = useResource('/api/zones', []);
  const list = Array.isArray(zones.data) ? zones.data : [];
  return html`
    <div data-admin-zones>
      <p class="muted">${t('admin.zones_hint')} <a href="#/plan">${t('nav.plan')}</a></p>
      <div class="table-wrap">
        <table>
          <thead><tr><th scope="col">${t('admin.zone_id')}</th><th scope="col">${t('admin.zone_name')}</th><th scope="col">${t('admin.capacity')}</th><th scope="col">${t('admin.actions')}</th></tr></thead>
          <tbody>${list.map((zone) => html`<${ZoneRow} key=${zone.id} zone=${zone} onSaved=${zones.reload} />`)}</tbody>
        </table>
      </div>
    </div>`;
}

function Audit() {
  const [before, setBefore] = useState('');
  const audit = useResource(`/api/audit${before ? `?before=${enc(before)}` : ''}`, before ? [] : ['admin', 'alarms', 'muster']);
  const list = Array.isArray(audit.data) ? audit.data : [];
  return html`
    <div data-admin-audit>
      <${Problem} error=${audit.error} />
      <div class="table-wrap">
        <table>
          <thead><tr><th scope="col">${t('audit.when')}</th><th scope="col">${t('audit.who')}</th><th scope="col">${t('audit.what')}</th><th scope="col">${t('audit.detail')}</th></tr></thead>
          <tbody>
            ${list.map((entry) => html`<tr key=${entry.id}><td>${showDateTime(entry.ts)}</td><td translate=${false}>${entry.user}</td><td class="mono" translate=${false}>${entry.action}</td><td class="mono" translate=${false}>${entry.detail == null ? '—' : JSON.stringify(entry.detail)}</td></tr>`)}
          </tbody>
        </table>
      </div>
      <div class="row">
        ${before && html`<button type="button" class="ghost" onClick=${() => setBefore('')}>${t('audit.newest')}</button>`}
        ${list.length > 0 && html`<button type="button" class="ghost" onClick=${() => setBefore(String(list[list.length - 1].id))}>${t('audit.older')}</button>`}
      </div>
    </div>`;
}

export function Admin({ user, route }) {
  const tab = tabs.includes(route.path[1]) ? route.path[1] : 'registry';
  if (user.role !== 'admin') return html`<p class="error">${t('error.forbidden')}</p>`;
  return html`
    <section>
      <h1>${t('admin.title')}</h1>
      <div class="tabs" role="tablist">
        ${tabs.map((name) => html`<button type="button" role="tab" aria-selected=${name === tab} class=${name === tab ? 'active' : ''} onClick=${() => go(`admin/${name}`)}>${t(`admin.tab.${name}`)}</button>`)}
      </div>
      ${tab === 'registry' && html`<${Registry} />`}
      ${tab === 'users' && html`<${Users} me=${user} />`}
      ${tab === 'zones' && html`<${Zones} />`}
      ${tab === 'audit' && html`<${Audit} />`}
    </section>`;
}
