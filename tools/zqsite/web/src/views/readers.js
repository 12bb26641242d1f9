// Every gateway and reader with its health: a dead reader is not a missing person.
import { html } from '../html.js';
import { t } from '../i18n.js';
import { useResource } from '../hooks.js';
import { showDateTime } from '../time.js';
import { Loading, Problem, stateText } from './common.js';

// One row per reader, whether the API nests readers under their gateway or lists them flat.
export function readerRows(data) {
  const list = Array.isArray(data) ? data : data?.gateways || [];
  const rows = [];
  for (const item of list) {
    if (Array.isArray(item.readers)) {
      for (const reader of item.readers) rows.push({ gateway: item.gateway || item.id || item.gw, gatewayState: item.state, ...reader });
    } else {
      rows.push(item);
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
              <tr data-reader=${`${row.gateway}/${row.reader || row.name}`}>
                <td>${row.gateway}</td>
                <td>${row.reader || row.name}</td>
                <td><span class=${`chip state-${row.state}`}>${stateText('readers.state', row.state)}</span></td>
                <td class="num">${Number.isFinite(row.reads_per_s) ? row.reads_per_s.toFixed(1) : '—'}</td>
                <td>${showDateTime(row.last_seen || row.since)}</td>
                <td>${row.last_error || '—'}</td>
              </tr>`)}
          </tbody>
        </table>
      </div>
      ${!readers.loading && rows.length === 0 && html`<p class="muted">${t('readers.none')}</p>`}
    </section>`;
}
