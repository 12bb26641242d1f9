// The evacuation screen: large figures for a wall, the missing list for the
// people sent to look, printable.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { t } from '../i18n.js';
import { api, enc } from '../api.js';
import { useNow, useResource } from '../hooks.js';
import { showDateTime, showDuration } from '../time.js';
import { canOperate, Problem } from './common.js';

function Confirm({ question, confirmText, onYes, onNo }) {
  return html`
    <div class="confirm" role="alertdialog" aria-label=${question} data-confirm onKeyDown=${(e) => e.key === 'Escape' && onNo()}>
      <p>${question}</p>
      <div class="row">
        <button type="button" class="danger" data-confirm-yes onClick=${onYes} ref=${(el) => el?.focus()}>${confirmText}</button>
        <button type="button" class="ghost" onClick=${onNo}>${t('common.cancel')}</button>
      </div>
    </div>`;
}

export function Muster({ user }) {
  const muster = useResource('/api/muster', ['muster']);
  const zones = useResource('/api/zones', ['zones']);
  const now = useNow();
  const [asking, setAsking] = useState('');
  const [error, setError] = useState(null);
  const [report, setReport] = useState(null); // what the last end returned
  const data = muster.data || {};
  const running = data.state === 'running';
  const zoneNames = Object.fromEntries((Array.isArray(zones.data) ? zones.data : []).map((zone) => [zone.id, zone.name]));
  const missing = [...(data.missing || [])].sort((a, b) => String(a.last_seen || '').localeCompare(String(b.last_seen || '')));
  const total = data.total || 0;
  const accounted = data.accounted || 0;
  const percent = total ? Math.floor((accounted / total) * 100) : 0;

  async function act(path) {
    setAsking('');
    setError(null);
    try {
      const answer = await api(path, { method: 'POST', body: {} });
      setReport(path.endsWith('/end') ? answer : null);
      muster.reload();
    } catch (failure) {
      setError(failure);
    }
  }

  return html`
    <section class="muster" data-muster-state=${data.state || ''}>
      <div class="heading">
        <h1>${t('muster.title')}</h1>
        <span class=${`chip ${running ? 'danger' : ''}`}>${t(`muster.state.${running ? 'running' : 'idle'}`)}</span>
        <div class="row no-print">
          ${canOperate(user) && !running && html`<button type="button" class="danger" data-muster-start onClick=${() => setAsking('start')}>${t('muster.start')}</button>`}
          ${canOperate(user) && running && html`<button type="button" data-muster-end onClick=${() => setAsking('end')}>${t('muster.end')}</button>`}
          <button type="button" class="ghost" onClick=${() => print()}>${t('common.print')}</button>
        </div>
      </div>
      ${asking === 'start' && html`<${Confirm} question=${t('muster.confirm_start')} confirmText=${t('muster.start')} onYes=${() => act('/api/muster')} onNo=${() => setAsking('')} />`}
      ${asking === 'end' && html`<${Confirm} question=${t('muster.confirm_end')} confirmText=${t('muster.end')} onYes=${() => act('/api/muster/end')} onNo=${() => setAsking('')} />`}
      <${Problem} error=${error || muster.error} />
      ${report && !running && html`
        <p class="ok-note" data-muster-report=${report.id}>
          ${t('muster.ended_report', { when: showDateTime(report.ended), accounted: report.accounted ?? '—', total: report.total ?? '—' })}
          ${' '}<a href=${`/api/musters/${enc(report.id)}/report.csv`} download>${t('muster.report_csv')}</a>
          ${' '}<a href=${`/api/musters/${enc(report.id)}/report.json`} target="_blank" rel="noopener">${t('muster.report_json')}</a>
        </p>`}
      ${running && html`
        <div class="muster-figures">
          <div class="figure"><span class="big" data-accounted=${accounted}>${accounted}</span><span class="small">/ <span data-total=${total}>${total}</span></span><span class="caption">${t('muster.accounted')}</span></div>
          <div class="figure"><span class="big" data-percent=${percent}>${percent}%</span><span class="caption">${t('muster.percent')}</span></div>
          <div class="figure"><span class="big" data-missing-count=${missing.length}>${missing.length}</span><span class="caption">${t('muster.missing')}</span></div>
          <div class="figure"><span class="big mono">${showDuration(now - Date.parse(data.started))}</span><span class="caption">${t('muster.elapsed')}</span></div>
        </div>
        <div class="progress" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow=${percent}><span style=${`width:${percent}%`}></span></div>
        <p class="muted">${t('muster.started_at', { when: showDateTime(data.started) })}</p>
        <h2>${t('muster.missing_list')}</h2>
        <div class="table-wrap">
          <table data-missing-list>
            <thead><tr><th scope="col">${t('tag.label')}</th><th scope="col">${t('tag.uid')}</th><th scope="col">${t('muster.last_zone')}</th><th scope="col">${t('tag.last_seen')}</th></tr></thead>
            <tbody>
              ${missing.map((person) => html`
                <tr key=${person.uid} data-uid=${person.uid}>
                  <td>${person.label || '—'}</td>
                  <td><a class="mono" href=${`#/search?uid=${enc(person.uid)}`}>${person.uid}</a></td>
                  <td>${person.last_zone ? zoneNames[person.last_zone] || person.last_zone : '—'}</td>
                  <td>${showDateTime(person.last_seen)}</td>
                </tr>`)}
            </tbody>
          </table>
        </div>
        ${missing.length === 0 && html`<p class="ok-note" data-all-accounted>${t('muster.all_accounted')}</p>`}`}
      ${!running && !report && !muster.loading && html`<p class="muted">${t('muster.none')}</p>`}
    </section>`;
}
