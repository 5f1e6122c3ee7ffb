// Helpers shared by the console's pages. Everything from the service is
// put into the page as text (textContent), never as markup.
'use strict';

window.Console = (() => {
  async function getJSON(url) {
    const res = await fetch(url, { credentials: 'same-origin', headers: { Accept: 'application/json' } });
    if (res.status === 401) {
      // Session ended (idle or service restarted): back to the sign-in form.
      window.location.assign('/researcher/');
      throw new Error('signed out');
    }
    const body = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(body.detail || `the service answered ${res.status}`);
    return body;
  }

  async function postJSON(url) {
    const res = await fetch(url, { method: 'POST', credentials: 'same-origin' });
    const body = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(body.detail || `the service answered ${res.status}`);
    return body;
  }

  function el(tag, attrs = {}, text) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function duration(seconds) {
    if (!Number.isFinite(seconds)) return '–';
    const s = Math.round(seconds);
    const m = Math.floor(s / 60);
    return m > 0 ? `${m} min ${String(s % 60).padStart(2, '0')} s` : `${s} s`;
  }

  // "2026-12-15T10:01:02.123Z" -> "2026-12-15 10:01 UTC"
  function time(iso) {
    if (!iso) return '–';
    return iso.replace('T', ' ').replace(/:\d\d(\.\d+)?Z$/, ' UTC');
  }

  function yesNo(value) {
    if (value === null || value === undefined) return '–';
    return value ? 'yes' : 'no';
  }

  return { getJSON, postJSON, el, duration, time, yesNo };
})();
