// Zones drawn on an uploaded plan image, in image pixels (CRS.Simple: no
// geography, no tiles, nothing fetched but the plan itself).
import L from 'leaflet';
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { language, t } from '../i18n.js';
import { api } from '../api.js';
import { useResource } from '../hooks.js';
import { Problem, zoneHue } from './common.js';

// Plan points are [x, y] from the image's top left; Leaflet's y grows upwards.
const toLatLng = (height, [x, y]) => [height - y, x];
const toPoint = (height, latlng) => [Math.round(latlng.lng), Math.round(height - latlng.lat)];

function centre(points) {
  const sum = points.reduce((acc, [x, y]) => [acc[0] + x, acc[1] + y], [0, 0]);
  return [sum[0] / points.length, sum[1] / points.length];
}

function imageSize(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = reject;
    image.src = url;
  });
}

export function PlanMap({ user }) {
  const plan = useResource('/api/plan', ['plan']);
  const zones = useResource('/api/zones', ['zones', 'plan']);
  const alarms = useResource('/api/alarms?state=active', ['alarms', 'plan']);
  const box = useRef(null);
  const map = useRef(null);
  const layers = useRef(null);
  const [draft, setDraft] = useState(null); // { mode, zone, points }
  const [shapes, setShapes] = useState(null);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const isAdmin = user.role === 'admin';

  const info = plan.data;
  const zoneList = Array.isArray(zones.data) ? zones.data : [];
  const current = shapes || info?.shapes || [];

  // One map for the life of the view; the image and shapes are redrawn on it.
  useEffect(() => {
    map.current = L.map(box.current, { crs: L.CRS.Simple, minZoom: -4, maxZoom: 3, zoomSnap: 0.25, attributionControl: false, zoomControl: false });
    layers.current = L.layerGroup().addTo(map.current);
    return () => map.current.remove();
  }, []);

  // Leaflet's own buttons carry titles too: they follow the page's language.
  useEffect(() => {
    const zoom = L.control.zoom({ zoomInTitle: t('plan.zoom_in'), zoomOutTitle: t('plan.zoom_out') }).addTo(map.current);
    return () => zoom.remove();
  }, [language()]);

  useEffect(() => {
    if (!info?.width || !info?.height) return;
    const bounds = [[0, 0], [info.height, info.width]];
    if (!map.current._zqImage || map.current._zqImage.url !== info.image) {
      map.current._zqImage?.layer.remove();
      const layer = info.image ? L.imageOverlay(info.image, bounds).addTo(map.current) : null;
      map.current._zqImage = { url: info.image, layer };
      map.current.fitBounds(bounds);
    }
  }, [info?.image, info?.width, info?.height]);

  useEffect(() => {
    const group = layers.current;
    group.clearLayers();
    if (!info?.height) return;
    const alarmZones = new Set((Array.isArray(alarms.data) ? alarms.data : []).map((alarm) => alarm.zone).filter(Boolean));
    for (const shape of current) {
      const zone = zoneList.find((z) => z.id === shape.zone);
      const hue = zoneHue(shape.zone);
      const alarmed = alarmZones.has(shape.zone);
      L.polygon(shape.points.map((p) => toLatLng(info.height, p)), {
        color: `hsl(${hue} 70% 55%)`,
        className: alarmed ? 'zone-shape alarmed' : 'zone-shape',
        weight: alarmed ? 4 : 2,
        fillOpacity: 0.2,
      }).addTo(group);
      const count = zone ? zone.count : 0;
      const label = document.createElement('a');
      label.href = `#/zones/${encodeURIComponent(shape.zone)}`;
      label.className = `plan-label${alarmed ? ' alarmed' : ''}${zone?.blind ? ' blind' : ''}`;
      label.dataset.planZone = shape.zone;
      const name = document.createElement('span');
      name.textContent = zone ? zone.name : shape.zone;
      const number = document.createElement('strong');
      number.dataset.count = String(count);
      number.textContent = String(count);
      label.append(name, number);
      if (alarmed) {
        const mark = document.createElement('span');
        mark.className = 'alarm-mark';
        mark.textContent = t('plan.alarm');
        label.append(mark);
      }
      L.marker(toLatLng(info.height, centre(shape.points)), {
        icon: L.divIcon({ html: label, className: 'plan-marker', iconSize: null }),
        keyboard: false,
      }).addTo(group);
    }
    if (draft?.points.length) {
      L.polyline(draft.points.map((p) => toLatLng(info.height, p)), { dashArray: '6 4' }).addTo(group);
    }
  }, [info, current, zoneList, alarms.data, draft]);

  useEffect(() => {
    if (!draft) return undefined;
    const click = (e) => {
      const point = toPoint(info.height, e.latlng);
      setDraft((before) => {
        const points = [...before.points, point];
        if (before.mode === 'rect' && points.length === 2) {
          const [[x1, y1], [x2, y2]] = points;
          finish({ ...before, points: [[x1, y1], [x2, y1], [x2, y2], [x1, y2]] });
          return null;
        }
        return { ...before, points };
      });
    };
    map.current.on('click', click);
    box.current.style.cursor = 'crosshair';
    return () => {
      map.current.off('click', click);
      box.current.style.cursor = '';
    };
  }, [Boolean(draft)]);

  function finish(done) {
    if (done.points.length < 3) return;
    setShapes([...(shapes || info?.shapes || []).filter((s) => s.zone !== done.zone), { zone: done.zone, points: done.points }]);
    setSaved(false);
  }

  async function upload(e) {
    const file = e.currentTarget.files[0];
    if (!file) return;
    setError(null);
    try {
      const url = URL.createObjectURL(file);
      const size = await imageSize(url);
      URL.revokeObjectURL(url);
      await api('/api/plan/image', { method: 'PUT', body: file, contentType: file.type || 'application/octet-stream' });
      await api('/api/plan', { method: 'PUT', body: { ...size, shapes: current } });
      plan.reload();
    } catch (failure) {
      setError(failure.status !== undefined ? failure : { status: 400, code: 'image', message: String(failure) });
    }
  }

  async function save() {
    setError(null);
    try {
      await api('/api/plan', { method: 'PUT', body: { width: info.width, height: info.height, shapes: current } });
      setShapes(null);
      setSaved(true);
      plan.reload();
    } catch (failure) {
      setError(failure);
    }
  }

  const [zonePick, setZonePick] = useState('');
  const pick = zonePick || zoneList[0]?.id || '';

  return html`
    <section class="plan">
      <h1>${t('plan.title')}</h1>
      <${Problem} error=${plan.error || error} />
      ${info && !info.image && html`<p class="muted">${isAdmin ? t('plan.none_admin') : t('plan.none')}</p>`}
      ${isAdmin && html`
        <div class="row plan-tools" data-plan-tools>
          <label class="button ghost file-pick">${t('plan.upload')}<input type="file" data-plan-upload accept="image/png,image/jpeg,image/svg+xml,image/webp" onChange=${upload} /></label>
          <label>${t('plan.zone')}<select data-plan-zone-select value=${pick} onChange=${(e) => setZonePick(e.currentTarget.value)}>
            ${zoneList.map((zone) => html`<option value=${zone.id}>${zone.name}</option>`)}
          </select></label>
          ${!draft && html`
            <button type="button" data-draw-rect disabled=${!info?.image || !pick} onClick=${() => setDraft({ mode: 'rect', zone: pick, points: [] })}>${t('plan.draw_rect')}</button>
            <button type="button" disabled=${!info?.image || !pick} onClick=${() => setDraft({ mode: 'polygon', zone: pick, points: [] })}>${t('plan.draw_polygon')}</button>
            <button type="button" class="ghost" disabled=${!current.some((s) => s.zone === pick)} onClick=${() => setShapes(current.filter((s) => s.zone !== pick))}>${t('plan.remove_shape')}</button>
            <button type="button" disabled=${!shapes} onClick=${save} data-plan-save>${t('common.save')}</button>`}
          ${draft && html`
            <span class="muted">${draft.mode === 'rect' ? t('plan.hint_rect') : t('plan.hint_polygon')}</span>
            ${draft.mode === 'polygon' && html`<button type="button" disabled=${draft.points.length < 3} onClick=${() => { finish(draft); setDraft(null); }}>${t('plan.finish')}</button>`}
            <button type="button" class="ghost" onClick=${() => setDraft(null)}>${t('common.cancel')}</button>`}
          ${saved && html`<span class="ok-note">${t('common.saved')}</span>`}
        </div>`}
      <div class="plan-map" ref=${box} data-plan-map></div>
    </section>`;
}
