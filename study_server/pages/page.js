'use strict';
// The study document's script. The generator puts the per-participant values
// (INITIAL_PAGE, BRIEFING_TYPE_1, LOWI_IMAGES, PARO_IMAGES, LOWI_VIDEO,
// PARO_VIDEO) in front of this file as script literals. Everything that must
// survive a reload lives on the server; nothing is kept in browser storage.

const BRIEFING_SECONDS = 600;

let currentPage = INITIAL_PAGE;
let simConnectPolling = null;
let isSimConnectConnected = false;
let timerInterval = null;
let timeRemaining = BRIEFING_SECONDS;
let slides = [];
let currentSlideIndex = 0;
let selectedConfidenceLevel = null;
let recordingPolling = null;
let recordingDurationInterval = null;
let recordingStartTime = null;

// The recording loops start 100 ms after page 6 is shown; leaving the page
// within those 100 ms must cancel that start too.
let recordingStartTimeout = null;
// A stop uploads the whole approach and may take seconds; a second press
// meanwhile would be taken by the server as the end of the next approach.
let stopPending = false;
let completionSubmitted = false;

const DOT_GREEN = 'w-4 h-4 rounded-full mr-3 bg-green-500';
const DOT_RED = 'w-4 h-4 rounded-full mr-3 bg-red-500';

// ---- server calls -------------------------------------------------------

// Resolves with the parsed JSON reply. A network failure, a reply whose
// status is not 2xx and a reply that is not JSON all reject: the server
// answers unusable input with 4xx, and that is a failed call for the page.
async function apiCall(method, path, body) {
  const options = { method: method };
  if (body !== undefined) {
    options.headers = { 'Content-Type': 'application/json' };
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (!response.ok) {
    throw new Error('HTTP ' + response.status + ' from ' + path);
  }
  return await response.json();
}

function apiGet(path) {
  return apiCall('GET', path);
}

function apiPost(path, body) {
  return apiCall('POST', path, body);
}

function byId(id) {
  return document.getElementById(id);
}

function show(element) {
  element.classList.remove('hidden');
}

function hide(element) {
  element.classList.add('hidden');
}

function setButtonEnabled(button, enabled, hoverClass) {
  button.disabled = !enabled;
  if (enabled) {
    button.classList.remove('opacity-50', 'cursor-not-allowed');
    button.classList.add('cursor-pointer', hoverClass);
  } else {
    button.classList.remove('cursor-pointer', hoverClass);
    button.classList.add('opacity-50', 'cursor-not-allowed');
  }
}

// ---- navigation -----------------------------------------------------------

function goToPage(pageNum) {
  const previousPage = currentPage;
  document.querySelectorAll('.page').forEach(function (page) {
    page.classList.remove('active');
  });
  const target = byId('page-' + pageNum);
  if (target) {
    target.classList.add('active');
    currentPage = pageNum;
    byId('current-page-display').textContent = String(pageNum);
    apiPost('/api/update-page', { page: pageNum }).catch(function () {});
  }

  if (previousPage === 6 && pageNum !== 6) {
    stopRecordingLoops();
  }
  if (previousPage === 4 && pageNum !== 4) {
    pauseBriefingVideo();
  }
  if (pageNum === 3 || pageNum === 7) {
    setTimeout(startSimConnectPolling, 100);
  } else if (pageNum === 4) {
    setTimeout(initializeBriefing, 100);
  } else if (pageNum === 5) {
    resetConfidenceSelection();
  } else if (pageNum === 6) {
    byId('data-points-count').textContent = '0';
    byId('recording-duration').textContent = '00:00';
    clearTimeout(recordingStartTimeout);
    recordingStartTimeout = setTimeout(startRecordingPolling, 100);
  }
}

document.addEventListener('DOMContentLoaded', function () {
  goToPage(INITIAL_PAGE);
});

// ---- page 1: consent --------------------------------------------------------

function updateConsentButton() {
  const ticked = byId('consent-checkbox').checked;
  setButtonEnabled(byId('consent-start-btn'), ticked, 'hover:bg-green-700');
  console.log('[CONSENT] Button ' + (ticked ? 'enabled' : 'disabled'));
}

async function giveConsent() {
  try {
    const data = await apiPost('/api/give-consent');
    if (data && data.success === true) {
      console.log('[CONSENT] Consent recorded:', data);
      goToPage(2);
    }
  } catch (error) {
    console.error('[CONSENT ERROR]', error);
    alert('Error giving consent. Check console.');
  }
}

// ---- page 2: questionnaire --------------------------------------------------

// A whole number from the start of the text: an optional minus sign and the
// digits after it; whatever follows (a fraction, an exponent) is dropped.
function wholeNumberFrom(text) {
  const match = /^\s*(-?\d+)/.exec(text);
  return match ? parseInt(match[1], 10) : null;
}

function updateInfoButton() {
  const cert = byId('pilot-cert-select').value;
  const hours = byId('irl-hours-input').value;
  const years = byId('msfs-years-input').value;
  const enabled = cert !== '' && hours !== '' && years !== '';
  setButtonEnabled(byId('info-continue-btn'), enabled, 'hover:bg-green-700');
  console.log('[INFO] Button ' + (enabled ? 'enabled' : 'disabled'));
}

async function submitParticipantInfo() {
  const cert = byId('pilot-cert-select').value;
  const hours = wholeNumberFrom(byId('irl-hours-input').value);
  const years = wholeNumberFrom(byId('msfs-years-input').value);
  if (cert === '' || hours === null || years === null) {
    alert('Please fill in all fields');
    return;
  }
  try {
    const data = await apiPost('/api/submit-participant-info', {
      pilot_certificate: cert,
      irl_hours: hours,
      msfs_years: years,
    });
    console.log('[INFO] Participant info saved:', data);
    goToPage(3);
  } catch (error) {
    console.error('[INFO ERROR]', error);
    alert('Error saving participant info. Please try again.');
  }
}

// ---- pages 3 and 7: set-up and simulator status ---------------------------------

function startSimConnectPolling() {
  if (simConnectPolling) {
    console.log('[SIMCONNECT] Restarting status poll');
    clearInterval(simConnectPolling);
  }
  simConnectPolling = setInterval(checkSimConnectStatus, 2000);
  checkSimConnectStatus();
}

function stopSimConnectPolling() {
  if (simConnectPolling) {
    clearInterval(simConnectPolling);
    simConnectPolling = null;
    console.log('[SIMCONNECT] Status poll stopped');
  }
}

async function checkSimConnectStatus() {
  try {
    updateSimConnectStatus(await apiGet('/api/sim-status'));
  } catch (error) {
    console.log('[SIMCONNECT] Status check failed:', error);
  }
}

// A reply value as a number; anything missing or not numeric counts as 0,
// which the displays treat as "no value".
function numberOf(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function updateSimConnectStatus(data) {
  const suffix = currentPage === 7 ? '-vqpr' : '';
  isSimConnectConnected = data.connected === true;
  const indicator = byId('connection-indicator' + suffix);
  const text = byId('connection-text' + suffix);
  const details = byId('aircraft-info' + suffix);
  const warning = byId('simconnect-warning');
  if (isSimConnectConnected) {
    indicator.className = DOT_GREEN;
    text.textContent = 'SimConnect Connected';
    show(details);
    hide(warning);
    if (typeof data.aircraft === 'string' && data.aircraft !== '') {
      byId('detected-aircraft' + suffix).textContent = data.aircraft;
    }
    const altitude = numberOf(data.altitude);
    if (altitude !== 0) {
      byId('detected-altitude' + suffix).textContent = String(Math.round(altitude));
    }
    const fuel = numberOf(data.fuel);
    if (fuel !== 0) {
      byId('detected-fuel' + suffix).textContent = String(Math.round(fuel));
    }
  } else {
    indicator.className = DOT_RED;
    text.textContent = 'SimConnect Disconnected - Start MSFS';
    hide(details);
    show(warning);
  }
  updateBriefingButton();
}

function onAircraftTypeInput() {
  const input = byId('aircraft-type-input');
  const upper = input.value.toUpperCase();
  if (input.value !== upper) {
    input.value = upper;
  }
  updateBriefingButton();
}

function updateBriefingButton() {
  const type = byId('aircraft-type-input').value.trim();
  const enabled = type.length >= 2 && isSimConnectConnected;
  setButtonEnabled(byId('lowi-briefing-btn'), enabled, 'hover:bg-blue-700');
  console.log('[AIRCRAFT] Type: "' + type + '", connected: ' + isSimConnectConnected);
}

async function startLowiBriefing() {
  const type = byId('aircraft-type-input').value.trim();
  if (type.length < 2) {
    alert('Please enter your aircraft type designator (at least 2 characters)');
    return;
  }
  if (!isSimConnectConnected) {
    alert('Please start Microsoft Flight Simulator and wait for connection before proceeding');
    return;
  }
  try {
    const data = await apiPost('/api/set-aircraft-type', { approach: 1, aircraft_type: type });
    console.log('[AIRCRAFT] Aircraft type saved:', data);
    stopSimConnectPolling();
    goToPage(4);
  } catch (error) {
    console.error('[AIRCRAFT ERROR]', error);
    alert('Error saving aircraft type. Please try again.');
  }
}

function startVqprBriefing() {
  if (!isSimConnectConnected) {
    alert('Please start Microsoft Flight Simulator and wait for connection before proceeding');
    return;
  }
  console.log('[VQPR] Proceeding to approach 2 briefing');
  stopSimConnectPolling();
  goToPage(4);
}

// ---- page 4: briefing -------------------------------------------------------

const AIRPORTS = {
  1: { name: 'Innsbruck', code: 'LOWI' },
  2: { name: 'Paro', code: 'VQPR' },
};

async function initializeBriefing() {
  let data = null;
  try {
    data = await apiGet('/api/session-data');
  } catch (error) {
    console.log('[BRIEFING] Session data unavailable:', error);
  }
  const approach = data && data.current_approach ? data.current_approach : 1;
  const rawType = data ? (approach === 1 ? data.briefing_type_1 : data.briefing_type_2) : undefined;
  if (typeof rawType !== 'string' || rawType === '') {
    console.log('[BRIEFING] No briefing type from the server; using approach 1 with ' + BRIEFING_TYPE_1);
    loadBriefingContent(BRIEFING_TYPE_1.toLowerCase(), 1);
    return;
  }
  const type = rawType.toLowerCase();
  const airport = approach === 1 ? AIRPORTS[1] : AIRPORTS[2];
  byId('briefing-title').textContent =
    'Approach ' + approach + ': ' + airport.name + ' (' + airport.code + ') Briefing';
  byId('briefing-type-display').textContent = type.toUpperCase();
  console.log('[BRIEFING] Approach ' + approach + ', type ' + type);
  loadBriefingContent(type, approach);
}

function loadBriefingContent(type, approach) {
  const videoSection = byId('video-briefing');
  const slideSection = byId('pdf-briefing');
  if (type === 'video') {
    show(videoSection);
    hide(slideSection);
    loadVideo(approach === 1 ? LOWI_VIDEO : PARO_VIDEO);
  } else {
    hide(videoSection);
    show(slideSection);
    slides = approach === 1 ? LOWI_IMAGES : PARO_IMAGES;
    currentSlideIndex = 0;
    showSlide(0);
  }
  startBriefingTimerWithServerSync(approach);
}

// The video element stays in the document when its page is hidden and
// would go on playing, with sound, behind the next page.
function pauseBriefingVideo() {
  const video = byId('briefing-video');
  if (video && !video.paused) {
    video.pause();
  }
}

function loadVideo(address) {
  const video = byId('briefing-video');
  const notice = byId('video-error');
  hide(notice);
  video.querySelectorAll('source').forEach(function (source) {
    source.remove();
  });
  const sources = ['video/mp4', 'video/quicktime'].map(function (mime) {
    const source = document.createElement('source');
    source.src = address;
    source.type = mime;
    video.appendChild(source);
    return source;
  });
  // The browser skips a source whose type it cannot play without an error
  // event, so a failed source is the last attempt when no playable one
  // follows it.
  sources.forEach(function (source, index) {
    source.addEventListener('error', function () {
      const playableLater = sources.slice(index + 1).some(function (later) {
        return video.canPlayType(later.type) !== '';
      });
      if (!playableLater) {
        console.log('[VIDEO] Could not load video: ' + address);
        show(notice);
      }
    });
  });
  video.load();
}

function slidePlaceholder(number) {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600" viewBox="0 0 800 600">' +
    '<rect width="800" height="600" fill="#333"/>' +
    '<text x="400" y="300" fill="white" font-size="24" font-family="sans-serif" ' +
    'text-anchor="middle" dominant-baseline="middle">Slide ' + number + '</text></svg>';
  return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
}

function showSlide(index) {
  if (slides.length === 0) {
    return;
  }
  currentSlideIndex = Math.max(0, Math.min(index, slides.length - 1));
  const number = currentSlideIndex + 1;
  const image = byId('current-slide');
  image.onerror = function () {
    image.onerror = null;
    image.src = slidePlaceholder(number);
  };
  image.src = slides[currentSlideIndex];
  byId('slide-counter').textContent = number + ' / ' + slides.length;
}

function nextSlide() {
  showSlide(currentSlideIndex + 1);
}

function previousSlide() {
  showSlide(currentSlideIndex - 1);
}

async function startBriefingTimerWithServerSync(approach) {
  let data;
  try {
    data = await apiGet('/api/get-briefing-timer?approach=' + encodeURIComponent(approach));
  } catch (error) {
    console.error('[TIMER ERROR]', error);
    data = undefined;
  }
  // The reply can come late (the server answers one request at a time and
  // may be waiting on the cloud). A participant who has already moved on
  // must not be sent back to the rating page when that countdown ends.
  if (currentPage !== 4) {
    console.log('[TIMER] Briefing left before its timer was known - no countdown started');
    return;
  }
  if (data === undefined) {
    timeRemaining = BRIEFING_SECONDS; // the server is not told
  } else if (data && data.active === true) {
    timeRemaining = Math.max(0, Math.floor(numberOf(data.remaining_seconds)));
    console.log('[TIMER] Resumed timer for approach ' + approach + ': ' + timeRemaining + 's left');
  } else {
    timeRemaining = BRIEFING_SECONDS;
    apiPost('/api/start-briefing-timer', { approach: approach })
      .then(function (reply) {
        console.log('[TIMER] Started new timer', reply);
      })
      .catch(function (error) {
        console.log('[TIMER] Start call failed:', error);
      });
  }
  startBriefingTimer();
}

function startBriefingTimer() {
  updateTimerDisplay();
  if (timerInterval) {
    clearInterval(timerInterval);
  }
  timerInterval = setInterval(function () {
    timeRemaining -= 1;
    updateTimerDisplay();
    if (timeRemaining <= 0) {
      clearInterval(timerInterval);
      timerInterval = null;
      // Silence the briefing before the alert holds the page.
      pauseBriefingVideo();
      alert('Briefing time has expired. Please rate your confidence.');
      goToConfidencePage();
    }
  }, 1000);
}

function updateTimerDisplay() {
  const seconds = Math.max(0, timeRemaining);
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  const display = byId('timer-display');
  display.textContent = minutes + ':' + String(rest).padStart(2, '0');
  display.classList.remove('text-yellow-400', 'text-red-400');
  if (timeRemaining <= 60) {
    display.classList.add('text-red-400');
  } else if (timeRemaining <= 300) {
    display.classList.add('text-yellow-400');
  }
}

function goToConfidencePage() {
  if (timerInterval) {
    clearInterval(timerInterval);
    timerInterval = null;
  }
  goToPage(5);
}

// ---- page 5: confidence -------------------------------------------------------

function markConfidenceButton(button, selected) {
  if (selected) {
    button.classList.remove('bg-gray-600', 'hover:bg-blue-600');
    button.classList.add('bg-blue-600', 'ring-4', 'ring-blue-400');
  } else {
    button.classList.remove('bg-blue-600', 'ring-4', 'ring-blue-400');
    button.classList.add('bg-gray-600', 'hover:bg-blue-600');
  }
}

function resetConfidenceSelection() {
  selectedConfidenceLevel = null;
  document.querySelectorAll('.confidence-btn').forEach(function (button) {
    markConfidenceButton(button, false);
  });
  byId('selected-confidence').textContent = '-';
  hide(byId('start-recording-section'));
}

function selectConfidence(level) {
  selectedConfidenceLevel = level;
  document.querySelectorAll('.confidence-btn').forEach(function (button) {
    markConfidenceButton(button, Number(button.dataset.confidence) === level);
  });
  byId('selected-confidence').textContent = String(level);
  show(byId('start-recording-section'));
  console.log('[CONFIDENCE] Selected level ' + level);
}

async function beginRecording() {
  if (selectedConfidenceLevel === null) {
    alert('Please select a confidence level first');
    return;
  }
  try {
    const saved = await apiPost('/api/save-confidence', { confidence: selectedConfidenceLevel });
    console.log('[CONFIDENCE] Saved:', saved);
  } catch (error) {
    console.error('[CONFIDENCE ERROR]', error);
    alert('Error saving confidence. Please try again.');
    return;
  }
  try {
    const started = await apiPost('/api/start-recording');
    console.log('[RECORDING] Started:', started);
    recordingStartTime = Date.now();
    goToPage(6);
  } catch (error) {
    console.error('[RECORDING ERROR]', error);
    alert('Error starting recording. Please try again.');
  }
}

// ---- page 6: recording ----------------------------------------------------------

function stopRecordingLoops() {
  clearTimeout(recordingStartTimeout);
  recordingStartTimeout = null;
  if (recordingPolling) {
    clearInterval(recordingPolling);
    recordingPolling = null;
  }
  if (recordingDurationInterval) {
    clearInterval(recordingDurationInterval);
    recordingDurationInterval = null;
  }
}

function startRecordingPolling() {
  stopRecordingLoops();
  recordingPolling = setInterval(pollRecordingStatus, 200);
  recordingDurationInterval = setInterval(updateRecordingDuration, 1000);
  pollRecordingStatus();
}

function updateRecordingDuration() {
  if (recordingStartTime === null) {
    return;
  }
  const elapsed = Math.max(0, Math.floor((Date.now() - recordingStartTime) / 1000));
  const minutes = String(Math.floor(elapsed / 60)).padStart(2, '0');
  const seconds = String(elapsed % 60).padStart(2, '0');
  byId('recording-duration').textContent = minutes + ':' + seconds;
}

async function pollRecordingStatus() {
  try {
    updateRecordingDisplay(await apiGet('/api/sim-status'));
  } catch (error) {
    console.error('[RECORDING POLL ERROR]', error);
  }
}

function setIfNotZero(id, value, format) {
  const n = numberOf(value);
  if (n !== 0) {
    byId(id).textContent = format(n);
  }
}

function updateRecordingDisplay(data) {
  const indicator = byId('recording-connection-indicator');
  const text = byId('recording-connection-text');
  if (data.connected !== true) {
    indicator.className = DOT_RED;
    text.textContent = 'SimConnect Disconnected';
    return;
  }
  indicator.className = DOT_GREEN;
  text.textContent = 'SimConnect Connected';

  if (typeof data.aircraft === 'string' && data.aircraft !== '') {
    byId('rec-aircraft').textContent = data.aircraft;
  }
  setIfNotZero('rec-altitude', data.altitude, function (n) { return Math.round(n) + ' ft'; });
  setIfNotZero('rec-speed', data.speed, function (n) { return Math.round(n) + ' kts'; });
  setIfNotZero('rec-heading', data.heading, function (n) { return Math.round(n) + '°'; });
  setIfNotZero('rec-vs', data.vs, function (n) { return Math.round(n) + ' fpm'; });
  byId('rec-bank').textContent = numberOf(data.bank).toFixed(1) + '°';
  byId('rec-pitch').textContent = numberOf(data.pitch).toFixed(1) + '°';
  setIfNotZero('rec-fuel', data.fuel, function (n) { return n.toFixed(1) + ' gal'; });
  const n1 = numberOf(data.n1);
  const rpm = numberOf(data.rpm);
  if (n1 > 0) {
    byId('rec-engine').textContent = 'N1: ' + n1.toFixed(1) + '%';
  } else if (rpm > 0) {
    byId('rec-engine').textContent = 'RPM: ' + Math.round(rpm);
  } else {
    byId('rec-engine').textContent = '--';
  }
  setIfNotZero('rec-lat', data.lat, function (n) { return n.toFixed(6); });
  setIfNotZero('rec-lon', data.lon, function (n) { return n.toFixed(6); });

  const orZero = function (value) { return value === undefined ? 0 : value; };
  apiPost('/api/record-data-point', {
    aircraft: data.aircraft,
    altitude: data.altitude,
    speed: data.speed,
    heading: data.heading,
    vs: data.vs,
    bank: orZero(data.bank),
    pitch: orZero(data.pitch),
    fuel: data.fuel,
    rpm: orZero(data.rpm),
    n1: orZero(data.n1),
    lat: data.lat,
    lon: data.lon,
  })
    .then(function (reply) {
      if (reply && reply.points !== undefined) {
        byId('data-points-count').textContent = String(reply.points);
      }
    })
    .catch(function (error) {
      console.log('[RECORDING] Data point not saved:', error);
    });
}

function setStopPending(pending) {
  stopPending = pending;
  const button = byId('stop-recording-btn');
  button.disabled = pending;
  button.classList.toggle('opacity-50', pending);
  button.classList.toggle('cursor-not-allowed', pending);
  button.classList.toggle('cursor-pointer', !pending);
  button.classList.toggle('hover:bg-red-700', !pending);
  byId('stop-recording-spinner').classList.toggle('hidden', !pending);
  byId('stop-recording-label').textContent = pending ? 'Uploading…' : 'Stop Recording & Upload Data';
}

async function stopRecording() {
  if (stopPending) {
    return;
  }
  console.log('[RECORDING] Stopping recording and uploading');
  stopRecordingLoops();
  setStopPending(true);
  try {
    const data = await apiPost('/api/stop-recording');
    console.log('[RECORDING] Stop reply:', data);
    setStopPending(false);
    if (data && data.status === 'next_approach') {
      alert('Approach 1 complete! Moving to Approach 2 setup.');
      goToPage(7);
    } else {
      alert('Recording uploaded successfully!');
      goToPage(9);
    }
  } catch (error) {
    console.error('[RECORDING STOP ERROR]', error);
    setStopPending(false);
    alert('Error uploading recording. Please try again.');
  }
}

// ---- page 9: completion -----------------------------------------------------------

function completionBoxesTicked() {
  return byId('consent-voucher-checkbox').checked || byId('consent-alpha-checkbox').checked;
}

function isUsableEmail(text) {
  return text !== '' && text.includes('@');
}

function updateEmailSection() {
  const section = byId('email-input-section');
  if (completionBoxesTicked()) {
    show(section);
  } else {
    hide(section);
    byId('email-input').value = '';
  }
  updateSubmitButton();
}

function updateSubmitButton() {
  const button = byId('completion-submit-btn');
  let enabled = true;
  if (completionSubmitted) {
    enabled = false;
  } else if (completionBoxesTicked()) {
    enabled = isUsableEmail(byId('email-input').value.trim());
  }
  setButtonEnabled(button, enabled, 'hover:bg-green-700');
}

async function submitCompletion() {
  const voucher = byId('consent-voucher-checkbox').checked;
  const alphaBeta = byId('consent-alpha-checkbox').checked;
  const email = byId('email-input').value.trim();
  const ticked = voucher || alphaBeta;
  if (ticked && !isUsableEmail(email)) {
    alert('Please enter a valid email address');
    return;
  }
  const body = {
    consent_voucher: voucher,
    consent_alpha_beta: alphaBeta,
    email: ticked ? email : null,
  };
  console.log('[COMPLETION] Submitting:', body);
  try {
    const data = await apiPost('/api/submit-completion', body);
    console.log('[COMPLETION] Reply:', data);
    alert('Thank you! Your preferences have been saved. You may now close this window.');
    completionSubmitted = true;
    const button = byId('completion-submit-btn');
    setButtonEnabled(button, false, 'hover:bg-green-700');
    button.textContent = 'Submitted ✓';
  } catch (error) {
    console.error('[COMPLETION ERROR]', error);
    alert('Error saving preferences. Please try again.');
  }
}

// ---- admin panel ------------------------------------------------------------------

function showAdminPanel() {
  show(byId('admin-panel'));
}

function closeAdminPanel() {
  hide(byId('admin-panel'));
}

async function adminLogin() {
  try {
    const data = await apiPost('/api/admin-login', { password: byId('admin-password').value });
    if (data.authenticated === true) {
      console.log('[ADMIN] Logged in');
      hide(byId('admin-login'));
      show(byId('admin-controls'));
    } else {
      alert('Invalid password');
    }
  } catch (error) {
    console.log('[ADMIN] Login call failed:', error);
  }
}

async function toggleTestMode() {
  const ticked = byId('test-mode-checkbox').checked;
  try {
    const data = await apiPost('/api/toggle-test-mode', { is_test: ticked });
    byId('test-status').textContent = data.is_test === true ? 'TEST' : 'REAL';
    console.log('[ADMIN] Test mode:', data.is_test);
  } catch (error) {
    console.log('[ADMIN] Test mode call failed:', error);
  }
}

function adminJumpToPage(pageNum) {
  console.log('[ADMIN] Jumping to page:', pageNum);
  goToPage(pageNum);
  setTimeout(closeAdminPanel, 300);
}

function adminJumpToPageCustom() {
  const input = byId('page-jump-input');
  const pageNum = wholeNumberFrom(input.value);
  if (pageNum !== null && pageNum >= 1 && pageNum <= 9) {
    input.value = '';
    adminJumpToPage(pageNum);
  } else {
    alert('Please enter a page number between 1 and 9');
  }
}

async function setGroupOverride(group) {
  try {
    const data = await apiPost('/api/set-group-override', { group: group });
    alert('Group set to: ' + data.active_group + '. Page will reload to apply changes.');
    location.reload();
  } catch (error) {
    console.log('[ADMIN] Group override call failed:', error);
  }
}
