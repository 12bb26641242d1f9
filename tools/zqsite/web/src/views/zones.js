import { html } from '../html.js';
import { t } from '../i18n.js';
import { enc } from '../api.js';
import { useNow, useResource } from '../hooks.js';
import { showDateTime, showDuration } from '../time.js';
import { Loading, Problem } from './common.js';

// Full at capacity, a warning from 80 %: a supervisor sees a filling room early.
export function fillLevel(count, capacity) {
  if (!capacity) return 'none';
  const share = count / capacity;
  return share >= 1 ? 'full' : share >= 0.8 ? 'warn' : 'ok';
}

function ZoneCard({ zone }) {
  const level = fillLevel(zone.count, zone.capacity);
  return html`
    <a class=${`card zone level-${level}${zone.blind ? ' blind' : ''}`} href=${`#/zones/${enc(zone.id)}`} data-zone-id=${zone.id}>
      <div class="zone-name">${zone.name}</div>
      <div class="zone-count">
        <span data-count=${zone.count}>${zone.count}</span>
        ${zone.capacity ? html`<span class="capacity"> / ${zone.capacity}</span>` : null}
      </div>
      <div class="zone-marks">
        ${zone.kind === 'muster_point' && html`<span class="chip">${t('zone.muster_point')}</span>`}
        ${level === 'full' && html`<span class="chip danger">${t('zone.full')}</span>`}
        ${zone.blind && html`<span class="chip warn" data-blind>${t('zone.blind')}</span>`}
      </div>
    </a>`;
}

export function Zones() {
  const zones = useResource('/api/zones', ['zones']);
  const list = Array.isArray(zones.data) ? zones.data : [];
  const total = list.reduce((sum, zone) => sum + (zone.count || 0), 0);
  return html`
    <section>
      <div class="heading">
        <h1>${t('zones.title')}</h1>
        <span class="muted" data-total=${total}>${t('zones.total', { n: total })}</span>
      </div>
      <${Problem} error=${zones.error} />
      <${Loading} when=${zones.loading} />
      <div class="board" data-zone-board>
        ${list.map((zone) => html`<${ZoneCard} key=${zone.id} zone=${zone} />`)}
      </div>
      ${!zones.loading && list.length === 0 && html`<p class="muted">${t('zones.none')}</p>`}
    </section>`;
}

export function ZoneDetail({ route }) {
  const id = route.path[1];
  const zones = useResource('/api/zones', ['zones']);
  const tags = useResource(`/api/zones/${enc(id)}/tags`, ['tags']);
  const now = useNow();
  const zone = Array.isArray(zones.data) ? zones.data.find((z) => z.id === id) : null;
  const list = Array.isArray(tags.data) ? tags.data : [];
  return html`
    <section data-zone-detail=${id}>
      <p><a href="#/zones">${t('zones.back')}</a></p>
      <div class="heading">
        <h1>${zone ? zone.name : id}</h1>
        ${zone && html`<span class="muted">${t('zones.count_of', { n: zone.count, capacity: zone.capacity || '—' })}</span>`}
        ${zone?.blind && html`<span class="chip warn">${t('zone.blind')}</span>`}
      </div>
      <${Problem} error=${tags.error} />
      <${Loading} when=${tags.loading} />
      <div class="table-wrap">
        <table>
          <thead><tr>
            <th scope="col">${t('tag.label')}</th><th scope="col">${t('tag.uid')}</th><th scope="col">${t('tag.group')}</th>
            <th scope="col">${t('tag.since')}</th><th scope="col">${t('tag.for')}</th>
          </tr></thead>
          <tbody>
            ${list.map((tag) => html`
              <tr key=${tag.uid} data-uid=${tag.uid}>
                <td>${tag.label || '—'}</td>
                <td><a href=${`#/search?uid=${enc(tag.uid)}`} class="mono">${tag.uid}</a></td>
                <td>${tag.group || '—'}</td>
                <td>${showDateTime(tag.since)}</td>
                <td>${tag.since ? showDuration(now - Date.parse(tag.since)) : '—'}</td>
              </tr>`)}
          </tbody>
        </table>
      </div>
      ${!tags.loading && list.length === 0 && html`<p class="muted">${t('zones.empty')}</p>`}
    </section>`;
}
