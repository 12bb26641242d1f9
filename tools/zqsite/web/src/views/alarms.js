// Active alarms on top, sounded and coloured when they arrive; operators
// acknowledge them with a comment; below, who acknowledged what and when.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { t } from '../i18n.js';
import { api, enc } from '../api.js';
import { useResource } from '../hooks.js';
import { showDateTime } from '../time.js';
import { onSound, setSound, soundOn } from '../sound.js';
import { canOperate, Problem, stateText } from './common.js';


function AckForm({ alarm, onDone }) {
  const [comment, setComment] = useState('');
  const [error, setError] = useState(null);
  const field = useRef(null);
  useEffect(() => field.current?.focus(), []);
  async function submit(e) {
    e.preventDefault();
    try {
      await api(`/api/alarms/${enc(alarm.id)}/ack`, { method: 'POST', body: { comment } });
      onDone(true);
    } catch (failure) {
      setError(failure);
    }
  }
  return html`
    <form class="ack" onSubmit=${submit} onKeyDown=${(e) => e.key === 'Escape' && onDone(false)} data-ack-form=${alarm.id}>
      <label>${t('alarms.comment')}<textarea ref=${field} required rows="2" value=${comment} onInput=${(e) => setComment(e.currentTarget.value)}></textarea></label>
      <${Problem} error=${error} />
      <div class="row">
        <button type="submit" data-ack-confirm>${t('alarms.ack_confirm')}</button>
        <button type="button" class="ghost" onClick=${() => onDone(false)}>${t('common.cancel')}</button>
      </div>
    </form>`;
}

// An alarm's detail is an object whose fields depend on its kind; the known
// ones are shown in words, times in local time, the rest as they come.
function Detail({ detail, zoneNames }) {
  if (!detail || typeof detail !== 'object') return detail ? html`<span class="detail">${String(detail)}</span>` : null;
  const shown = Object.entries(detail).filter(([, value]) => value !== null && value !== undefined && value !== false);
  return shown.map(([key, value]) => {
    let text = typeof value === 'object' ? JSON.stringify(value) : String(value);
    if (key === 'since' || key === 'last_seen') text = showDateTime(value);
    if (key === 'last_zone') text = zoneNames[value] || value;
    if (key === 'blind') text = '';
    const label = t(`alarm.detail.${key}`);
    return html`<span class="detail" data-detail=${key}>${text ? `${label}: ${text}` : label}</span>`;
  });
}

function AlarmRow({ alarm, user, fresh, zoneNames, onChanged }) {
  const [acking, setAcking] = useState(false);
  return html`
    <li class=${`alarm kind-${alarm.kind}${fresh ? ' fresh' : ''}`} data-alarm-id=${alarm.id} data-alarm-state=${alarm.state}>
      <div class="alarm-head">
        <strong>${stateText('alarm.kind', alarm.kind)}</strong>
        <span class="muted">${showDateTime(alarm.raised)}</span>
      </div>
      <div class="alarm-body">
        ${alarm.label || alarm.uid ? html`<span>${alarm.label || ''} <a class="mono" href=${`#/search?uid=${enc(alarm.uid)}`}>${alarm.uid}</a></span>` : null}
        ${alarm.zone ? html`<span>${t('tag.zone')}: ${zoneNames[alarm.zone] || alarm.zone}</span>` : null}
        <${Detail} detail=${alarm.detail} zoneNames=${zoneNames} />
      </div>
      ${alarm.state !== 'active' && html`
        <div class="alarm-ack muted">
          <span>${stateText('alarm.state', alarm.state)}</span>
          ${alarm.acknowledged_by && html`<span data-acked-by=${alarm.acknowledged_by}>${t('alarms.acked_by', { name: alarm.acknowledged_by, when: showDateTime(alarm.acknowledged) })}</span>`}
          ${alarm.comment && html`<q>${alarm.comment}</q>`}
          ${alarm.cleared && html`<span>${t('alarms.cleared_at', { when: showDateTime(alarm.cleared) })}</span>`}
        </div>`}
      ${alarm.state === 'active' && canOperate(user) && !acking && html`<button type="button" data-ack=${alarm.id} onClick=${() => setAcking(true)}>${t('alarms.ack')}</button>`}
      ${acking && html`<${AckForm} alarm=${alarm} onDone=${(done) => { setAcking(false); if (done) onChanged(); }} />`}
    </li>`;
}

export function Alarms({ user }) {
  const active = useResource('/api/alarms?state=active', ['alarms']);
  const acknowledged = useResource('/api/alarms?state=acknowledged&limit=100', ['alarms']);
  const cleared = useResource('/api/alarms?state=cleared&limit=100', ['alarms']);
  const zones = useResource('/api/zones', []);
  const zoneNames = Object.fromEntries((Array.isArray(zones.data) ? zones.data : []).map((zone) => [zone.id, zone.name]));
  const seen = useRef(null);
  const [fresh, setFresh] = useState(new Set());
  const [sound, showSound] = useState(soundOn());
  useEffect(() => onSound(showSound), []);

  const activeList = Array.isArray(active.data) ? active.data : [];
  useEffect(() => {
    if (!Array.isArray(active.data)) return;
    const ids = new Set(active.data.map((alarm) => alarm.id));
    if (seen.current) {
      const arrived = [...ids].filter((id) => !seen.current.has(id));
      // The chime itself comes from the header, on every view.
      if (arrived.length) setFresh(new Set(arrived));
    }
    seen.current = ids;
  }, [active.data]);

  const reloadAll = () => {
    active.reload();
    acknowledged.reload();
    cleared.reload();
  };
  const history = [...(Array.isArray(acknowledged.data) ? acknowledged.data : []), ...(Array.isArray(cleared.data) ? cleared.data : [])]
    .sort((a, b) => String(b.raised).localeCompare(String(a.raised)));

  return html`
    <section>
      <div class="heading">
        <h1>${t('alarms.title')}</h1>
        <button type="button" class="ghost" aria-pressed=${sound} onClick=${() => setSound(!sound)}>${sound ? t('alarms.sound_on') : t('alarms.sound_off')}</button>
      </div>
      <h2>${t('alarms.active')}</h2>
      <${Problem} error=${active.error} />
      <ul class="alarms" data-alarm-list="active" data-loaded=${Array.isArray(active.data)}>
        ${activeList.map((alarm) => html`<${AlarmRow} key=${alarm.id} alarm=${alarm} user=${user} fresh=${fresh.has(alarm.id)} zoneNames=${zoneNames} onChanged=${reloadAll} />`)}
      </ul>
      ${!active.loading && activeList.length === 0 && html`<p class="muted">${t('alarms.none_active')}</p>`}
      <h2>${t('alarms.history')}</h2>
      <ul class="alarms" data-alarm-list="history">
        ${history.map((alarm) => html`<${AlarmRow} key=${alarm.id} alarm=${alarm} user=${user} zoneNames=${zoneNames} onChanged=${reloadAll} />`)}
      </ul>
      ${!acknowledged.loading && history.length === 0 && html`<p class="muted">${t('alarms.none_history')}</p>`}
    </section>`;
}
