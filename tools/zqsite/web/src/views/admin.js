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

function TagEditor({ tag, onClose, onSaved }) {
  const [label, setLabel] = useState(tag?.label || '');
  const [group, setGroup] = useState(tag?.group || '');
  const [uid, setUid] = useState(tag?.uid || '');
  const [reissue, setReissue] = useState(false);
  const [from, setFrom] = useState(today());
  const action = useAction(onSaved);
  async function submit(e) {
    e.preventDefault();
    const ok = !tag
      ? await action.run('/api/tags', { method: 'POST', body: { uid: uid.trim().toUpperCase(), label, group } })
      : reissue
        ? await action.run(`/api/tags/${enc(tag.uid)}/reissue`, { method: 'POST', body: { label, group, from: new Date(`${from}T00:00`).toISOString() } })
        : await action.run(`/api/tags/${enc(tag.uid)}`, { method: 'PUT', body: { label, group } });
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
  const importing = useAction(tags.reload);
  const list = Array.isArray(tags.data) ? tags.data : tags.data?.items || [];
  async function importCsv(e) {
    e.preventDefault();
    if (csv) await importing.run('/api/tags/import', { method: 'POST', body: csv, contentType: 'text/csv' });
  }
  return html`
    <div data-admin-registry>
      <div class="row">
        <label class="grow">${t('admin.filter')}<input value=${filter} onInput=${field(setFilter)} /></label>
        <button type="button" onClick=${() => setEditing('new')} data-tag-add>${t('admin.tag_add')}</button>
      </div>
      <form class="row" onSubmit=${importCsv}>
        <label class="grow">${t('admin.import_csv')}<input type="file" accept=".csv,text/csv" onChange=${(e) => setCsv(e.currentTarget.files[0] || null)} /></label>
        <button type="submit" disabled=${!csv}>${t('admin.import')}</button>
      </form>
      <p class="muted">${t('admin.import_hint')}</p>
      <${Problem} error=${importing.error} />
      ${importing.done && html`<p class="ok-note">${t('admin.imported')}</p>`}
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
      : await action.run('/api/users', { method: 'POST', body: { name, ...body } });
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
  const audit = useResource('/api/audit?limit=200', ['admin', 'alarms', 'muster']);
  const list = Array.isArray(audit.data) ? audit.data : audit.data?.items || [];
  return html`
    <div data-admin-audit>
      <${Problem} error=${audit.error} />
      <div class="table-wrap">
        <table>
          <thead><tr><th scope="col">${t('audit.when')}</th><th scope="col">${t('audit.who')}</th><th scope="col">${t('audit.what')}</th><th scope="col">${t('audit.target')}</th><th scope="col">${t('audit.detail')}</th></tr></thead>
          <tbody>
            ${list.map((entry) => html`<tr><td>${showDateTime(entry.ts)}</td><td translate=${false}>${entry.user}</td><td>${entry.action}</td><td>${entry.target || '—'}</td><td>${typeof entry.detail === 'string' ? entry.detail : JSON.stringify(entry.detail ?? '')}</td></tr>`)}
          </tbody>
        </table>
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
