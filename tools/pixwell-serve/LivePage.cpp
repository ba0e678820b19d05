/*
 * Builds the HTML document of the camera page and the content security policy that fits it, each
 * made once at its first use and then kept. Script and Style feed both results: LivePageHtml puts
 * them inline and LivePagePolicy hashes them, so an edit to either text reaches the two together.
 * In the browser the script fetches status.json, waits a second after each answer or failure, and
 * fills the page from it. When the list of bands changes, showBand points the picture and the
 * links at one band, and the two control buttons post to that same band.
 */
#include "tools/pixwell-serve/LivePage.h"

#include <QCryptographicHash>

namespace {

// The picture fits the width it has and 70 % of the window's height, in
// the camera's 8:5, its pixels drawn as blocks rather than blurred; full
// screen it fills the screen the same way.
const char* const Style = R"CSS(
body { font: 15px/1.4 sans-serif; margin: 1em; color: #222; background: #f4f4f2; }
h1 { font-size: 1.3em; margin: 0 0 .5em; }
#frame { width: min(100%, 112vh); }
#live { display: block; width: 100%; height: auto; aspect-ratio: 192 / 120; object-fit: contain;
        image-rendering: pixelated; background: #000; }
#frame:fullscreen { width: 100vw; height: 100vh; background: #000;
                    display: flex; align-items: center; justify-content: center; }
#frame:fullscreen #live { width: min(100vw, 160vh); }
#under { margin: .4em 0; }
#under a { margin-left: .6em; }
.bad { color: #b00; font-weight: bold; }
.good { color: #070; }
table { border-collapse: collapse; margin: .8em 0; }
td, th { border: 1px solid #ccc; padding: .2em .5em; text-align: left; vertical-align: top; }
#replies { font-family: monospace; white-space: pre-wrap; max-height: 12em; overflow: auto;
           background: #fff; border: 1px solid #ccc; padding: .3em; min-height: 2em; }
[hidden] { display: none !important; }
)CSS";

// Everything the camera or the status says is put in with textContent, so
// no text of the camera can become markup. Every address is relative to
// where the page was loaded from (/ or /band/N/), so the page works behind a
// reverse proxy under a path of its own.
const char* const Script = R"JS(
'use strict';
const $ = (id) => document.getElementById(id);
const here = location.pathname.match(/band\/(\d+)\/$/);
const root = new URL(here ? '../../' : './', location.href);
const url = (path) => new URL(path, root).href;
let bands = [];
let band = here ? Number(here[1]) : null;
function when(t) { return t ? new Date(t).toLocaleTimeString() : '-'; }
function showBand(b) {
  band = b;
  const base = 'band/' + b + '/';
  $('live').src = url(base + 'stream.mjpg');
  $('png').href = url(base + 'snapshot.png');
  $('jpeg').href = url(base + 'snapshot.jpg');
  $('stream').href = url(base + 'stream.mjpg');
  $('onlyband').textContent = 'Band ' + b;
  $('pick').value = String(b);
}
function cell(row, text, cls) {
  const td = row.insertCell();
  td.textContent = text;
  if (cls) td.className = cls;
}
function lastComplete(b) {
  if (b.lastComplete !== undefined) return b.lastComplete;
  const p = b.recent.find((r) => r.complete);
  return p ? p.time : null;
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
    for (const b of bands) pick.add(new Option(String(b), b));
    // One band reads "Band 2"; several "Band [2]" with the others to choose.
    $('several').hidden = bands.length < 2;
    $('onlyband').hidden = bands.length >= 2;
    showBand(band === null || !bands.includes(band) ? bands[0] : band);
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
    if (b.band === band) $('lastcomplete').textContent = when(lastComplete(b));
  }
  $('mode').textContent = s.onDemand ? (s.capturing ? 'capturing while watched' : 'idle until someone watches')
                                     : (s.interval > 0 ? 'a picture every ' + s.interval + ' s' : 'pictures as fast as the line allows');
  $('replies').textContent = s.replies.map((r) => when(r.time) + '  band ' + r.band + ': ' + r.text).join('\n');
  $('control').hidden = !s.control;
}
async function poll() {
  try {
    const r = await fetch(url('status.json'), { cache: 'no-store' });
    if (r.ok) render(await r.json());
    else $('conn').textContent = 'status: HTTP ' + r.status;
  } catch (e) {
    $('conn').textContent = 'the server does not answer';
    $('conn').className = 'bad';
  }
  setTimeout(poll, 1000);
}
async function post(what, body) {
  const r = await fetch(url('band/' + band + '/' + what), { method: 'POST', body: body,
                        headers: { 'Content-Type': 'text/plain;charset=UTF-8' } });
  const text = await r.text();
  try { return { ok: r.ok, data: JSON.parse(text) }; } catch (e) { return { ok: false, data: { error: text.trim() } }; }
}
$('pick').addEventListener('change', (e) => showBand(Number(e.target.value)));
$('live').addEventListener('error', () => setTimeout(() => showBand(band), 2000));
$('full').hidden = !document.fullscreenEnabled;
$('full').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else $('frame').requestFullscreen();
});
document.addEventListener('fullscreenchange', () => {
  $('full').textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
});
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

// Makes the policy's source expression for one inline block. The browser hashes the exact text
// between the tags, so the argument must be the same bytes that LivePageHtml inserts, with the
// line feed at the start and end of each raw string. One extra space beside it in the document
// would make the browser refuse the whole block.
QByteArray Hash(const char* text)
{
    // The single quotes belong to the policy's syntax, and the digest goes in as base64 of its raw
    // bytes, not as hex. The 32 bytes give 44 characters, so with the 8 before them and the
    // closing quote the expression is 53 long.
    return "'sha256-" + QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toBase64() + "'";
}

} // namespace

// The same bytes serve every band, since the script takes the band from the page's own address. At
// /cam/band/2/ it finds band 2 and climbs two levels, so status.json is fetched from
// /cam/status.json; at /cam/ it stays on that level and takes the first band listed. The final
// slash matters: /cam/band/2 does not match, and the addresses would then start from /cam/band/.
const QByteArray& LivePageHtml()
{
    // The first literal is wrapped in QByteArray because two plain string literals cannot be added
    // with +. The script stands last in the body so that the elements it looks up exist when it
    // runs. The ids are a contract with it: renaming "full", for one, would make its lookup null
    // and stop the script before the first poll. The control block starts hidden and shows once a
    // status says control is allowed.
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
<p id="bandline"><span id="onlyband"></span><label id="several" hidden>Band <select id="pick"></select></label>
&middot; <span id="mode"></span></p>
<div id="frame"><img id="live" alt="the camera's picture as it builds" width="192" height="120"></div>
<p id="under"><button type="button" id="full">Full screen</button>
Last complete picture: <span id="lastcomplete">-</span>
<a id="png" href="snapshot.png">PNG</a> <a id="jpeg" href="snapshot.jpg">JPEG</a> <a id="stream" href="stream.mjpg">stream</a></p>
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
    // The caller gets a reference to the static object, which lives until the program's statics
    // are destroyed, so serving the page needs no copy.
    return html;
}

// To be sent as a response header with the page: browsers ignore frame-ancestors in a meta
// element.
const QByteArray& LivePagePolicy()
{
    // Everything is closed first, then opened for what the page uses: 'self' for the live picture
    // and the fetches, data: for the empty icon. With only hashes allowed, onclick and style
    // attributes would be blocked, hence the listeners and classes. The last three directives do
    // not fall back to default-src, so they must be named. Forbidding form targets leaves sending
    // intact, because the script cancels the submit and uses fetch.
    static const QByteArray policy = "default-src 'none'; img-src 'self' data:; connect-src 'self'; script-src "
                                     + Hash(Script) + "; style-src " + Hash(Style)
                                     + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    // Script and Style are constants, so the stored hashes stay right for as long as the program
    // runs.
    return policy;
}
