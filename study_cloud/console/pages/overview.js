// The overview: counts, and a sortable, filterable table of participants
// that refreshes itself while the page is open.
'use strict';

(() => {
  const { getJSON, el, duration, time, yesNo } = window.Console;
  const REFRESH_MS = 10000;
  const state = { rows: [], sortKey: 'participant_id', ascending: true };

  const tbody = document.querySelector('#participants tbody');
  const status = document.getElementById('status');
  const filterTest = document.getElementById('filter-test');
  const filterComplete = document.getElementById('filter-complete');
  const filterId = document.getElementById('filter-id');

  function renderCounts(counts) {
    const box = document.getElementById('counts');
    const items = [
      ['Started', counts.started],
      ['Consented', counts.consented],
      ['Completed', counts.completed],
      ['Test', counts.test],
    ];
    for (const [g, n] of Object.entries(counts.groups || {}).sort()) items.push([`Group ${g}`, n]);
    for (const [o, n] of Object.entries(counts.briefing_orders || {}).sort()) items.push([`Briefing: ${o}`, n]);
    box.replaceChildren(...items.map(([label, n]) => {
      const c = el('div', { class: 'count', 'data-count': label });
      c.append(el('b', {}, n), el('span', {}, label));
      return c;
    }));
  }

  function compare(a, b) {
    const x = a[state.sortKey];
    const y = b[state.sortKey];
    if (x === y) return a.participant_id < b.participant_id ? -1 : 1;
    if (x === null || x === undefined) return 1;
    if (y === null || y === undefined) return -1;
    const order = x < y ? -1 : 1;
    return state.ascending ? order : -order;
  }

  function visible(row) {
    if (filterTest.value === 'real' && row.is_test) return false;
    if (filterTest.value === 'test' && !row.is_test) return false;
    if (filterComplete.value === 'yes' && !row.is_complete) return false;
    if (filterComplete.value === 'no' && row.is_complete) return false;
    const text = filterId.value.trim().toUpperCase();
    return !text || row.participant_id.toUpperCase().includes(text);
  }

  function renderTable() {
    const rows = state.rows.filter(visible).sort(compare);
    tbody.replaceChildren(...rows.map((p) => {
      const tr = el('tr', { 'data-participant': p.participant_id });
      if (p.is_test) tr.classList.add('test');
      const idCell = el('td');
      idCell.append(el('a', { href: `/researcher/participant/${encodeURIComponent(p.participant_id)}` }, p.participant_id));
      const recs = el('td');
      recs.textContent = p.recordings.length === 0 ? '–' : p.recordings
        .map((r) => `${r.airport}: ${r.points} points, ${duration(r.duration_s)}`).join('; ');
      tr.append(idCell, el('td', {}, p.group), el('td', {}, p.consent_at ? time(p.consent_at) : 'no'),
        el('td', {}, p.current_page), el('td', {}, yesNo(p.is_complete)), el('td', {}, yesNo(p.is_test)),
        el('td', {}, time(p.created_at)), el('td', {}, time(p.last_progress_at)), recs);
      return tr;
    }));
    status.textContent = `${rows.length} of ${state.rows.length} shown · updated ${new Date().toLocaleTimeString()}`;
  }

  async function refresh() {
    try {
      const data = await getJSON('/researcher/api/overview');
      state.rows = data.participants;
      renderCounts(data.counts);
      renderTable();
    } catch (e) {
      status.textContent = `Could not refresh: ${e.message}`;
    }
  }

  for (const th of document.querySelectorAll('th[data-sort]')) {
    th.addEventListener('click', () => {
      const key = th.dataset.sort;
      state.ascending = state.sortKey === key ? !state.ascending : true;
      state.sortKey = key;
      for (const other of document.querySelectorAll('th[data-sort]')) other.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', state.ascending ? 'ascending' : 'descending');
      renderTable();
    });
  }
  for (const input of [filterTest, filterComplete]) input.addEventListener('change', renderTable);
  filterId.addEventListener('input', renderTable);

  refresh();
  setInterval(() => { if (!document.hidden) refresh(); }, REFRESH_MS);
})();
