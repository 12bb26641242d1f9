// Times arrive as ISO-8601 UTC and are shown in the browser's own time zone.
import { language } from './i18n.js';

const formats = new Map();
function format(kind) {
  const key = `${language()}|${kind}`;
  if (!formats.has(key)) {
    const options = {
      datetime: { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' },
      time: { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' },
      hour: { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' },
    }[kind];
    formats.set(key, new Intl.DateTimeFormat(language(), options));
  }
  return formats.get(key);
}

export const dash = '—';

export function showDateTime(iso) {
  if (!iso) return dash;
  const when = new Date(iso);
  return Number.isNaN(when.getTime()) ? dash : format('datetime').format(when);
}

export function showTime(iso) {
  if (!iso) return dash;
  const when = new Date(iso);
  return Number.isNaN(when.getTime()) ? dash : format('time').format(when);
}

export function showHour(date) {
  return format('hour').format(date);
}

// 3725 s → "1:02:05": the same in every language.
export function showDuration(ms) {
  if (!Number.isFinite(ms) || ms < 0) return dash;
  const s = Math.floor(ms / 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// Local midnight of a yyyy-mm-dd day, and the next one, as UTC ISO for the API.
export function dayRange(day) {
  const [y, m, d] = day.split('-').map(Number);
  const from = new Date(y, m - 1, d);
  const to = new Date(y, m - 1, d + 1);
  return { from, to };
}

export function today() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}
