// Small pieces shared by the views.
import { html } from '../html.js';
import { t } from '../i18n.js';

export function Problem({ error }) {
  if (!error) return null;
  const text = error.status === 403 ? t('error.forbidden') : error.status === 404 ? t('error.not_found') : error.status === 0 ? t('error.unreachable') : t('error.failed');
  return html`<p class="error" role="alert" data-error=${error.code}>${text}</p>`;
}

export function Loading({ when }) {
  return when ? html`<p class="muted" aria-busy="true">${t('common.loading')}</p>` : null;
}

export function canOperate(user) {
  return user.role === 'operator' || user.role === 'admin';
}

// A stable colour per zone for bars and shapes: the same zone looks the same everywhere.
export function zoneHue(id) {
  let hash = 0;
  for (const ch of String(id)) hash = (hash * 31 + ch.codePointAt(0)) >>> 0;
  return hash % 360;
}

export function stateText(prefix, value) {
  return value ? t(`${prefix}.${value}`) : '—';
}
