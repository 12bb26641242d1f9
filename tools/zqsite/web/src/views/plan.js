// The floor plan is the one heavy view (Leaflet): it loads on first use, so
// the board opens without it.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { t } from '../i18n.js';
import { Problem } from './common.js';

let planModule = null;

export function Plan(props) {
  const [loaded, setLoaded] = useState(planModule);
  const [error, setError] = useState(null);
  useEffect(() => {
    if (loaded) return;
    import('./plan-map.js')
      .then((module) => {
        planModule = module;
        setLoaded(module);
      })
      .catch((failure) => setError({ status: 0, code: 'chunk', message: failure.message }));
  }, []);
  if (error) return html`<${Problem} error=${error} />`;
  if (!loaded) return html`<p class="muted" aria-busy="true">${t('common.loading')}</p>`;
  return html`<${loaded.PlanMap} ...${props} />`;
}
