// One participant: their answers, and per recording the data-quality
// summary, four plots (Chart.js, served by the console itself) and downloads.
'use strict';

(() => {
  const { getJSON, postJSON, el, duration, time, yesNo } = window.Console;
  const id = decodeURIComponent(window.location.pathname.split('/').pop());
  const status = document.getElementById('status');
  document.getElementById('participant-id').textContent = id;
  document.title = `Velkor Research – participant ${id}`;

  const ANSWERS = [
    ['Group', (p) => p.group],
    ['Briefing order', (p) => p.briefing_order],
    ['Test participant', (p) => yesNo(p.is_test)],
    ['Started', (p) => time(p.created_at)],
    ['Consent given', (p) => (p.consent_at ? time(p.consent_at) : 'no')],
    ['Page reached', (p) => p.current_page],
    ['Pilot certificate', (p) => p.pilot_certificate ?? '–'],
    ['Real flying hours', (p) => p.irl_hours ?? '–'],
    ['Simulator years', (p) => p.msfs_years ?? '–'],
    ['Completed', (p) => (p.is_complete ? `yes, ${time(p.completed_at)}` : 'no')],
    ['E-mail', (p) => p.email ?? '–'],
    ['Voucher consent', (p) => yesNo(p.consent_voucher)],
    ['Alpha/beta consent', (p) => yesNo(p.consent_alpha_beta)],
    ['Device fingerprint', (p) => p.device_fingerprint],
  ];

  function renderAnswers(p) {
    const list = document.getElementById('answer-list');
    for (const [label, value] of ANSWERS) list.append(el('dt', {}, label), el('dd', {}, value(p)));
    document.getElementById('answers').hidden = false;
  }

  function qualityTable(q) {
    const rows = [
      ['Points', q.points, q.points < 2],
      ['Duration', duration(q.duration_s), false],
      ['Mean sample interval', `${q.mean_interval_s.toFixed(2)} s`, false],
      ['Longest gap between samples', `${q.longest_gap_s.toFixed(1)} s (at ${q.longest_gap_at_s.toFixed(0)} s)`,
        q.longest_gap_s > Math.max(5, 5 * q.mean_interval_s)],
      ['Paused or frozen stretches', `${q.frozen_stretches} (total ${duration(q.frozen_total_s)}, longest ${duration(q.longest_frozen_s)})`,
        q.frozen_stretches > 0],
      ['Points outside plausible ranges', q.implausible_points + (q.implausible_points
        ? ` (${Object.entries(q.implausible_by_field).map(([f, n]) => `${f}: ${n}`).join(', ')})` : ''),
        q.implausible_points > 0],
      ['Time going backwards', q.time_reversals, q.time_reversals > 0],
    ];
    const table = el('table', { class: 'grid quality' });
    for (const [label, value, warn] of rows) {
      const tr = el('tr');
      const cell = el('td', {}, value);
      if (warn) cell.classList.add('warn');
      tr.append(el('th', { scope: 'row' }, label), cell);
      table.append(tr);
    }
    return table;
  }

  function pairs(xs, ys) {
    const out = [];
    for (let i = 0; i < xs.length; i++) {
      if (xs[i] !== null && ys[i] !== null) out.push({ x: xs[i], y: ys[i] });
    }
    return out;
  }

  function plot(box, title, data, xLabel, yLabel, options = {}) {
    const wrap = el('div', { class: 'plot' });
    const canvas = el('canvas', { role: 'img', 'aria-label': title, 'data-plot': title });
    wrap.append(canvas);
    box.append(wrap);
    // eslint-disable-next-line no-undef
    return new Chart(canvas, {
      type: options.track ? 'scatter' : 'line',
      data: { datasets: [{ label: title, data, borderColor: options.color || '#1d4ed8', borderWidth: 1.5,
        pointRadius: 0, showLine: true, fill: false }] },
      options: {
        animation: false,
        parsing: false,
        normalized: !options.track,
        responsive: true,
        maintainAspectRatio: false,
        plugins: {
          title: { display: true, text: title },
          legend: { display: false },
          decimation: { enabled: !options.track, algorithm: 'lttb', samples: 1500 },
        },
        scales: {
          x: { type: 'linear', title: { display: true, text: xLabel } },
          y: { type: 'linear', title: { display: true, text: yLabel } },
        },
      },
    });
  }

  function renderRecording(r) {
    const section = el('section', { class: 'card recording', 'data-airport': r.airport });
    section.append(el('h2', {}, `${r.airport} – recording ${r.recording_id}`));
    section.append(el('p', { class: 'muted' },
      `Aircraft ${r.ac_type || '–'} · briefing ${r.briefing_type} · confidence ${r.confidence} · received ${time(r.received_at)}`));
    section.append(el('h3', {}, 'Data quality'), qualityTable(r.quality));

    const downloads = el('p', { class: 'downloads' });
    const base = `/researcher/api/recordings/${r.recording_id}`;
    downloads.append(el('a', { href: `${base}.csv`, download: '' }, 'CSV'),
      el('a', { href: `${base}.gpx`, download: '' }, 'GPX'),
      el('a', { href: `${base}.json`, download: '' }, 'JSON as received'));
    section.append(el('h3', {}, 'Downloads'), downloads);

    section.append(el('h3', {}, 'Plots'));
    const plots = el('div', { class: 'plots' });
    section.append(plots);
    document.getElementById('recordings').append(section);

    const s = r.series;
    plot(plots, 'Altitude', pairs(s.t, s.altitude), 'time (s)', 'altitude (ft)');
    plot(plots, 'Ground track', pairs(s.lon, s.lat), 'longitude (°)', 'latitude (°)', { track: true, color: '#047857' });
    plot(plots, 'Indicated airspeed', pairs(s.t, s.speed), 'time (s)', 'airspeed (kt)', { color: '#b45309' });
    plot(plots, 'Vertical speed', pairs(s.t, s.vs), 'time (s)', 'vertical speed (ft/min)', { color: '#7c3aed' });
  }

  document.getElementById('delete-participant').addEventListener('click', async () => {
    const sure = window.confirm(`Delete participant ${id} and all their recordings? This cannot be undone.`);
    if (!sure) return;
    try {
      await postJSON(`/researcher/api/participants/${encodeURIComponent(id)}/delete`);
      window.location.assign('/researcher/');
    } catch (e) {
      status.textContent = `Not deleted: ${e.message}`;
    }
  });

  (async () => {
    try {
      const data = await getJSON(`/researcher/api/participants/${encodeURIComponent(id)}`);
      renderAnswers(data.participant);
      for (const r of data.recordings) renderRecording(r);
      status.textContent = data.recordings.length === 0 ? 'No recordings yet.'
        : `${data.recordings.length} recording(s).`;
      document.body.dataset.ready = 'true';
    } catch (e) {
      status.textContent = `Could not load this participant: ${e.message}`;
    }
  })();
})();
