// The frame around every view: navigation, who is logged in, language, theme,
// and the banner that says the live feed is down.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { language, languages, setLanguage, t } from '../i18n.js';
import { liveState, onLiveState } from '../live.js';
import { useResource } from '../hooks.js';
import { chime } from '../sound.js';

const themeKey = 'zqsite.theme';

function initialTheme() {
  try {
    const saved = localStorage.getItem(themeKey);
    if (saved === 'dark' || saved === 'light') return saved;
  } catch {
    // No storage: follow the system.
  }
  return matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

export function Shell({ user, active, onLogout, children }) {
  const [live, setLive] = useState(liveState());
  const [theme, setTheme] = useState(initialTheme());
  const activeAlarms = useResource('/api/alarms?state=active', ['alarms']);
  useEffect(() => onLiveState(setLive), []);
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
    try {
      localStorage.setItem(themeKey, theme);
    } catch {
      // Remembering is a convenience only.
    }
  }, [theme]);

  // A new active alarm chimes and makes the badge pulse, whichever view is open.
  const seen = useRef(null);
  const [arrived, setArrived] = useState(0);
  useEffect(() => {
    if (!Array.isArray(activeAlarms.data)) return;
    const ids = activeAlarms.data.map((alarm) => alarm.id);
    if (seen.current && ids.some((id) => !seen.current.has(id))) {
      chime();
      setArrived((n) => n + 1);
    }
    seen.current = new Set(ids);
  }, [activeAlarms.data]);

  const alarmCount = Array.isArray(activeAlarms.data) ? activeAlarms.data.length : 0;
  const items = ['zones', 'plan', 'search', 'alarms', 'muster', 'readers'];
  if (user.role === 'admin') items.push('admin');

  return html`
    <a class="skip" href="#main" onClick=${(e) => { e.preventDefault(); document.getElementById('main')?.focus(); }}>${t('nav.skip')}</a>
    <header class="top">
      <div class="brand">${t('app.title')}</div>
      <nav aria-label=${t('nav.label')}>
        ${items.map((item) => html`
          <a href=${`#/${item}`} class=${item === active ? 'active' : ''} aria-current=${item === active ? 'page' : undefined} data-nav=${item}>
            ${t(`nav.${item}`)}
            ${item === 'alarms' && alarmCount > 0 && html`<span class=${`badge${arrived ? ' pulse' : ''}`} key=${arrived} data-alarm-badge=${alarmCount}>${alarmCount}</span>`}
          </a>`)}
      </nav>
      <div class="session">
        <span class="user" data-user=${user.name}><span translate=${false}>${user.name}</span> · ${t(`role.${user.role}`)}</span>
        <label class="visually-hidden" for="lang">${t('lang.label')}</label>
        <select id="lang" data-lang-switch value=${language()} onChange=${(e) => setLanguage(e.currentTarget.value)}>
          ${languages.map((lang) => html`<option value=${lang}>${t(`lang.name.${lang}`)}</option>`)}
        </select>
        <button type="button" class="ghost" data-theme-switch onClick=${() => setTheme(theme === 'dark' ? 'light' : 'dark')}>
          ${theme === 'dark' ? t('theme.light') : t('theme.dark')}
        </button>
        <button type="button" class="ghost" data-logout onClick=${onLogout}>${t('nav.logout')}</button>
      </div>
    </header>
    ${live === 'down' && html`<div class="banner" role="alert" data-disconnected>${t('live.disconnected')}</div>`}
    <main id="main" tabindex="-1">${children}</main>`;
}
