// Every gateway and reader with its health: a dead reader is not a missing person.
import { html } from '../html.js';
import { t } from '../i18n.js';
import { useResource } from '../hooks.js';
import { showDateTime } from '../time.js';
import { Loading, Problem, stateText } from './common.js';

// One row per reader, whether the API nests readers under their gateway or lists them flat.
export function readerRows(data) {
  const list = Array.isArray(data) ? data : [];
  const rows = [];
  for (const gateway of list) {
    for (const reader of gateway.readers || []) {
      // online: true or false as the gateway last said; null while it has said nothing.
      const state = reader.state || (reader.online === true ? 'online' : reader.online === false ? 'offline' : 'stale');
      rows.push({ ...reader, gateway: gateway.gw, state });
    }
  }
  return rows;
}

export function Readers() {
  const readers = useResource('/api/readers', ['readers']);
  const rows = readerRows(readers.data);
  return html`
    <section>
      <h1>${t('readers.title')}</h1>
      <${Problem} error=${readers.error} />
      <${Loading} when=${readers.loading} />
      <div class="table-wrap">
        <table data-reader-table>
          <thead><tr>
            <th scope="col">${t('readers.gateway')}</th><th scope="col">${t('readers.reader')}</th><th scope="col">${t('readers.state')}</th>
            <th scope="col" class="num">${t('readers.rate')}</th><th scope="col">${t('readers.last_seen')}</th><th scope="col">${t('readers.last_error')}</th>
          </tr></thead>
          <tbody>
            ${rows.map((row) => html`
              <tr data-reader=${`${row.gateway}/${row.reader}`}>
                <td>${row.gateway}</td>
                <td>${row.reader}</td>
                <td><span class=${`chip state-${row.state}`}>${stateText('readers.state', row.state)}</span></td>
                <td class="num">${Number.isFinite(row.reads_per_s) ? row.reads_per_s.toFixed(1) : '—'}</td>
                <td>${showDateTime(row.since)}</td>
                <td>${row.last_error || '—'}</td>
              </tr>`)}
          </tbody>
        </table>
      </div>
      ${!readers.loading && rows.length === 0 && html`<p class="muted">${t('readers.none')}</p>`}
    </section>`;
}
