// Find a tag by UID or label; its current place and one day of visits on a
// time axis, with the same day as CSV.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { t } from '../i18n.js';
import { enc } from '../api.js';
import { go } from '../router.js';
import { useResource } from '../hooks.js';
import { dayRange, showDateTime, showHour, showTime, today } from '../time.js';
import { Loading, Problem, stateText, zoneHue } from './common.js';

const uidPattern = /^[0-9A-Fa-f]{8}$/;

function Timeline({ visits, day, zoneNames }) {
  const { from, to } = dayRange(day);
  const start = from.getTime();
  const span = to.getTime() - start;
  const now = Date.now();
  const bars = visits
    // Only visits that overlap the day: one that ended before it began would
    // otherwise be drawn as a sliver at midnight.
    .filter((visit) => (visit.left ? Date.parse(visit.left) : now) > start &&
      Date.parse(visit.entered) < to.getTime())
    .map((visit) => {
      const entered = Math.max(Date.parse(visit.entered), start);
      const left = Math.min(visit.left ? Date.parse(visit.left) : Math.min(now, to.getTime()), to.getTime());
      return { visit, x: ((entered - start) / span) * 100, w: Math.max(((left - entered) / span) * 100, 0.3) };
    })
    .filter((bar) => bar.w > 0 && bar.x < 100);
  const zones = [...new Set(visits.map((visit) => visit.zone))];
  const ticks = [0, 3, 6, 9, 12, 15, 18, 21, 24];
  return html`
    <figure class="timeline" data-timeline>
      <div class="track" role="img" aria-label=${t('search.timeline')}>
        ${bars.map(({ visit, x, w }) => html`
          <span class="bar" style=${`left:${x}%;width:${w}%;--hue:${zoneHue(visit.zone)}`} data-visit-zone=${visit.zone}
                title=${`${zoneNames[visit.zone] || visit.zone}: ${showTime(visit.entered)} – ${visit.left ? showTime(visit.left) : t('search.inside')}`}></span>`)}
      </div>
      <div class="axis" aria-hidden="true">
        ${ticks.map((hour) => html`<span style=${`left:${(hour / 24) * 100}%`}>${showHour(new Date(start + (hour / 24) * span))}</span>`)}
      </div>
      <figcaption class="legend">
        ${zones.map((zone) => html`<span><i style=${`--hue:${zoneHue(zone)}`}></i>${zoneNames[zone] || zone}</span>`)}
      </figcaption>
    </figure>`;
}

// The day's visits as CSV, in the columns of /api/reports/visits.csv, made in
// the page from what it shows (zqsite's visits.csv?uid=&from=&to= would give
// the same rows; this way the file is exactly what is on screen).
export function visitsCsv(tag, visits) {
  const cell = (value) => (/[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value);
  const lines = ['uid,label,zone,entered,left'];
  for (const visit of visits) {
    lines.push([tag?.uid ?? '', tag?.label ?? '', visit.zone, visit.entered, visit.left ?? ''].map((v) => cell(String(v))).join(','));
  }
  return `${lines.join('\r\n')}\r\n`;
}

function saveCsv(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function TagPanel({ uid, day }) {
  const tag = useResource(`/api/tags/${enc(uid)}`, ['tags']);
  const { from, to } = dayRange(day);
  const range = `from=${enc(from.toISOString())}&to=${enc(to.toISOString())}`;
  const visits = useResource(`/api/tags/${enc(uid)}/visits?${range}`, ['tags']);
  const zones = useResource('/api/zones', []);
  const zoneNames = Object.fromEntries((Array.isArray(zones.data) ? zones.data : []).map((zone) => [zone.id, zone.name]));
  const list = Array.isArray(visits.data) ? visits.data : [];
  const info = tag.data;
  return html`
    <div data-tag-panel=${uid}>
      <${Problem} error=${tag.error} />
      ${info && html`
        <dl class="facts">
          <div><dt>${t('tag.uid')}</dt><dd class="mono">${info.uid}</dd></div>
          <div><dt>${t('tag.label')}</dt><dd>${info.label || '—'}</dd></div>
          <div><dt>${t('tag.group')}</dt><dd>${info.group || '—'}</dd></div>
          <div><dt>${t('tag.state')}</dt><dd data-tag-state=${info.state}>${stateText('tag.state', info.state)}</dd></div>
          <div><dt>${t('tag.zone')}</dt><dd data-tag-zone=${info.zone || ''}>${info.zone ? zoneNames[info.zone] || info.zone : '—'}</dd></div>
          <div><dt>${t('tag.since')}</dt><dd>${showDateTime(info.since)}</dd></div>
          <div><dt>${t('tag.last_seen')}</dt><dd>${showDateTime(info.last_seen)}</dd></div>
        </dl>`}
      <div class="heading">
        <h2>${t('search.visits')}</h2>
        <button type="button" class="ghost" disabled=${list.length === 0} onClick=${() => saveCsv(`visits-${uid}-${day}.csv`, visitsCsv(info, list))} data-csv>${t('search.csv')}</button>
      </div>
      <${Problem} error=${visits.error} />
      <${Loading} when=${visits.loading} />
      <${Timeline} visits=${list} day=${day} zoneNames=${zoneNames} />
      <div class="table-wrap">
        <table>
          <thead><tr><th scope="col">${t('tag.zone')}</th><th scope="col">${t('visit.entered')}</th><th scope="col">${t('visit.left')}</th></tr></thead>
          <tbody>
            ${list.map((visit) => html`<tr><td>${zoneNames[visit.zone] || visit.zone}</td><td>${showDateTime(visit.entered)}</td><td>${visit.left ? showDateTime(visit.left) : t('search.inside')}</td></tr>`)}
          </tbody>
        </table>
      </div>
      ${!visits.loading && list.length === 0 && html`<p class="muted">${t('search.no_visits')}</p>`}
    </div>`;
}

function Matches({ text }) {
  const found = useResource(`/api/tags?q=${enc(text)}&limit=50`, ['tags']);
  const list = Array.isArray(found.data) ? found.data : found.data?.items || [];
  return html`
    <${Problem} error=${found.error} />
    <ul class="matches">
      ${list.map((tag) => html`<li><a href=${`#/search?uid=${enc(tag.uid)}`}><span class="mono">${tag.uid}</span> ${tag.label}</a></li>`)}
    </ul>
    ${!found.loading && !found.error && list.length === 0 && html`<p class="muted">${t('search.nothing')}</p>`}`;
}

export function Search({ route }) {
  const query = route.query;
  const [text, setText] = useState(query.uid || query.q || '');
  const day = query.day || today();
  function submit(e) {
    e.preventDefault();
    const value = text.trim();
    if (!value) return;
    go(uidPattern.test(value) ? `search?uid=${enc(value.toUpperCase())}&day=${day}` : `search?q=${enc(value)}&day=${day}`);
  }
  function pickDay(e) {
    const params = new URLSearchParams(query);
    params.set('day', e.currentTarget.value || today());
    go(`search?${params}`);
  }
  return html`
    <section>
      <h1>${t('search.title')}</h1>
      <form class="row" onSubmit=${submit} role="search">
        <label class="grow">${t('search.prompt')}<input name="q" value=${text} onInput=${(e) => setText(e.currentTarget.value)} /></label>
        <label>${t('search.day')}<input type="date" value=${day} onChange=${pickDay} /></label>
        <button type="submit">${t('search.go')}</button>
      </form>
      ${query.uid ? html`<${TagPanel} uid=${query.uid} day=${day} />` : query.q ? html`<${Matches} text=${query.q} />` : null}
    </section>`;
}
