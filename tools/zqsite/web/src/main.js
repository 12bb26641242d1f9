import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
// Leaflet's stylesheet rides with the page's own (a few kB): esbuild cannot
// load a lazily imported chunk's CSS by itself.
import 'leaflet/dist/leaflet.css';
import './app.css';
import { html } from './html.js';
import { api, setCsrfToken, setUnauthorizedHandler } from './api.js';
import { language, onLanguage } from './i18n.js';
import { startLive, stopLive } from './live.js';
import { go, useRoute } from './router.js';
import { Shell } from './views/shell.js';
import { Login } from './views/login.js';
import { Zones, ZoneDetail } from './views/zones.js';
import { Search } from './views/search.js';
import { Alarms } from './views/alarms.js';
import { Muster } from './views/muster.js';
import { Readers } from './views/readers.js';
import { Admin } from './views/admin.js';
import { Plan } from './views/plan.js';

const views = {
  zones: Zones,
  plan: Plan,
  search: Search,
  alarms: Alarms,
  muster: Muster,
  readers: Readers,
  admin: Admin,
};

function App() {
  const route = useRoute();
  const [, setLang] = useState(language());
  const [user, setUser] = useState(undefined); // undefined: not known yet; null: logged out

  useEffect(() => onLanguage(setLang), []);
  useEffect(() => {
    setUnauthorizedHandler(() => {
      setUser(null);
      stopLive();
    });
    api('/api/session', { quiet401: true })
      .then(signedIn)
      .catch(() => setUser(null));
  }, []);

  function signedIn(session) {
    setCsrfToken(session.csrf);
    setUser({ name: session.user, role: session.role });
    startLive();
  }

  async function logout() {
    try {
      await api('/api/logout', { method: 'POST', quiet401: true });
    } catch {
      // Logged out on this side whatever the server says.
    }
    stopLive();
    setCsrfToken('');
    setUser(null);
    go('login');
  }

  if (user === undefined) return html`<div class="loading" aria-busy="true"></div>`;
  if (user === null || route.path[0] === 'login') {
    if (user && route.path[0] === 'login') {
      go('zones');
      return null;
    }
    return html`<${Login} onLogin=${(session) => {
      signedIn(session);
      if (route.path[0] === 'login' || !route.path[0]) go('zones');
    }} />`;
  }
  const name = views[route.path[0]] ? route.path[0] : 'zones';
  let View = views[name];
  if (name === 'zones' && route.path[1]) View = ZoneDetail;
  return html`<${Shell} user=${user} active=${name} onLogout=${logout}>
    <${View} user=${user} route=${route} />
  </${Shell}>`;
}

render(html`<${App} />`, document.getElementById('app'));
