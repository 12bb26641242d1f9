import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { api } from '../api.js';
import { language, languages, setLanguage, t } from '../i18n.js';

export function Login({ onLogin }) {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  async function submit(e) {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      await api('/api/login', { method: 'POST', body: { user: name, password }, quiet401: true });
      // The login answers with the CSRF token; the session says the role as well.
      onLogin(await api('/api/session', { quiet401: true }));
    } catch (failure) {
      setError(failure.status === 401 ? t('login.refused') : t('error.unreachable'));
    } finally {
      setBusy(false);
    }
  }

  return html`
    <main class="login" id="main">
      <form onSubmit=${submit} data-login-form>
        <h1>${t('app.title')}</h1>
        <label>${t('login.name')}<input name="name" autocomplete="username" required value=${name} onInput=${(e) => setName(e.currentTarget.value)} /></label>
        <label>${t('login.password')}<input name="password" type="password" autocomplete="current-password" required value=${password} onInput=${(e) => setPassword(e.currentTarget.value)} /></label>
        ${error && html`<p class="error" role="alert" data-login-error>${error}</p>`}
        <button type="submit" disabled=${busy}>${t('login.submit')}</button>
        <label class="inline">${t('lang.label')}
          <select data-lang-switch value=${language()} onChange=${(e) => setLanguage(e.currentTarget.value)}>
            ${languages.map((lang) => html`<option value=${lang}>${t(`lang.name.${lang}`)}</option>`)}
          </select>
        </label>
      </form>
    </main>`;
}
