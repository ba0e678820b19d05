#include "tools/pixwell-serve/LivePage.h"

#include <QCryptographicHash>

namespace {

const char* const Style = R"CSS(
body { font: 15px/1.4 sans-serif; margin: 1em; color: #222; background: #f4f4f2; }
h1 { font-size: 1.3em; margin: 0 0 .5em; }
#live { width: 384px; height: 240px; image-rendering: pixelated; background: #000; display: block; }
.bad { color: #b00; font-weight: bold; }
.good { color: #070; }
table { border-collapse: collapse; margin: .8em 0; }
td, th { border: 1px solid #ccc; padding: .2em .5em; text-align: left; vertical-align: top; }
#replies { font-family: monospace; white-space: pre-wrap; max-height: 12em; overflow: auto;
           background: #fff; border: 1px solid #ccc; padding: .3em; min-height: 2em; }
[hidden] { display: none !important; }
)CSS";

// Everything the camera or the status says is put in with textContent, so
// no text of the camera can become markup.
const char* const Script = R"JS(
'use strict';
const $ = (id) => document.getElementById(id);
let bands = [];
let band = null;
function when(t) { return t ? new Date(t).toLocaleTimeString() : '-'; }
function showBand(b) {
  band = b;
  $('live').src = '/band/' + b + '/stream.mjpg';
  $('liveband').textContent = 'Band ' + b;
}
function cell(row, text, cls) {
  const td = row.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
}
function render(s) {
  const conn = $('conn');
  if (s.connected) {
    conn.textContent = 'Camera connected on ' + s.device;
    conn.className = 'good';
  } else {
    conn.textContent = 'device lost since ' + when(s.deviceLostSince) + ' (' + s.device + '), reopening every second';
    conn.className = 'bad';
  }
  const numbers = s.bands.map((b) => b.band);
  if (numbers.join() !== bands.join()) {
    bands = numbers;
    const pick = $('pick');
    pick.replaceChildren();
    for (const b of bands) pick.add(new Option('Band ' + b, b));
    pick.hidden = bands.length < 2;
    if (band === null || !bands.includes(band)) showBand(bands[0]);
  }
  const body = $('bands');
  body.replaceChildren();
  for (const b of s.bands) {
    const row = body.insertRow();
    cell(row, 'Band ' + b.band);
    if (b.answering === false) cell(row, 'no answer', 'bad');
    else if (b.answering === true) cell(row, b.building ? 'receiving (' + b.cells + ' of 1936)' : 'answers', 'good');
    else cell(row, 'not asked yet');
    cell(row, b.pictures + ' (' + b.complete + ' complete, ' + b.incomplete + ' incomplete)');
    cell(row, b.recent.map((p) => when(p.time) + (p.complete ? '' : ' (' + p.missing + ' missing)')).join(', ') || '-');
  }
  $('mode').textContent = s.onDemand ? (s.capturing ? 'capturing while watched' : 'idle until someone watches')
                                     : (s.interval > 0 ? 'a picture every ' + s.interval + ' s' : 'pictures as fast as the line allows');
  $('replies').textContent = s.replies.map((r) => when(r.time) + '  band ' + r.band + ': ' + r.text).join('\n');
  $('control').hidden = !s.control;
}
async function poll() {
  try {
    const r = await fetch('/status.json', { cache: 'no-store' });
    if (r.ok) render(await r.json());
    else $('conn').textContent = 'status: HTTP ' + r.status;
  } catch (e) {
    $('conn').textContent = 'the server does not answer';
    $('conn').className = 'bad';
  }
  setTimeout(poll, 1000);
}
async function post(what, body) {
  const r = await fetch('/band/' + band + '/' + what, { method: 'POST', body: body,
                        headers: { 'Content-Type': 'text/plain;charset=UTF-8' } });
  const text = await r.text();
  try { return { ok: r.ok, data: JSON.parse(text) }; } catch (e) { return { ok: false, data: { error: text.trim() } }; }
}
$('pick').addEventListener('change', (e) => showBand(Number(e.target.value)));
$('live').addEventListener('error', () => setTimeout(() => showBand(band), 2000));
$('sendform').addEventListener('submit', async (e) => {
  e.preventDefault();
  $('answer').textContent = 'sending ...';
  const r = await post('send', $('text').value);
  $('answer').textContent = r.ok ? (r.data.replies.length ? 'replies: ' + r.data.replies.join(' | ') : 'no reply')
                                 : (r.data.error || 'failed');
});
$('capture').addEventListener('click', async () => {
  $('answer').textContent = 'capturing ...';
  const r = await post('capture', '');
  $('answer').textContent = r.ok ? 'picture ' + r.data.serial + (r.data.complete ? ' complete' : ' incomplete')
                                 : (r.data.error || 'failed');
});
poll();
)JS";

QByteArray Hash(const char* text)
{
    return "'sha256-" + QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toBase64() + "'";
}

} // namespace

const QByteArray& LivePageHtml()
{
    static const QByteArray html = QByteArray(R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>Pixwell camera</title>
<style>)HTML") + Style + R"HTML(</style>
</head>
<body>
<h1>Pixwell camera</h1>
<p id="conn">connecting ...</p>
<p><span id="liveband"></span> <select id="pick" hidden></select> <span id="mode"></span></p>
<img id="live" alt="the camera's picture as it builds" width="192" height="120">
<table><thead><tr><th>Band</th><th>Camera</th><th>Pictures</th><th>Last pictures</th></tr></thead>
<tbody id="bands"></tbody></table>
<div id="control" hidden>
<form id="sendform"><input id="text" maxlength="100" size="30" placeholder="text for the camera, #13 for a byte" aria-label="text">
<button type="submit">Send</button> <button type="button" id="capture">Capture now</button></form>
<p id="answer"></p>
</div>
<p>Replies of the camera:</p>
<div id="replies"></div>
<script>)HTML" + Script + R"HTML(</script>
</body>
</html>
)HTML";
    return html;
}

const QByteArray& LivePagePolicy()
{
    static const QByteArray policy = "default-src 'none'; img-src 'self' data:; connect-src 'self'; script-src "
                                     + Hash(Script) + "; style-src " + Hash(Style)
                                     + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}
