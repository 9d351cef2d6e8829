// twp-server's dashboard: one card per unit, kept up to date from the
// server's WebSocket (a snapshot on connecting, then only what changed).
// Unit-supplied text is only ever set as textContent.
"use strict";

const TRAIL = 2000;     // positions kept for the track map
const CHART = 300;      // samples kept for the chart
const units = new Map();
let socket = null;

function minutesText(v) {
  if (typeof v !== "number" || !(v > 0)) return "-";
  const ms = Math.round(v * 60000);
  const s = ((ms % 60000) / 1000).toFixed(3).padStart(6, "0");
  return `${Math.floor(ms / 60000)}:${s}`;
}

function valueText(v, prec) {
  if (typeof v !== "number") return v === null || v === undefined ? "" : String(v);
  return Number.isInteger(prec) && prec >= 0 && prec <= 10 ? v.toFixed(prec) : String(v);
}

function card(name) {
  let u = units.get(name);
  if (u) return u;
  const el = document.getElementById("unit-card").content.firstElementChild.cloneNode(true);
  el.dataset.unit = name;
  el.querySelector(".name").textContent = name;
  u = { name, el, meta: [], values: [], trail: [], series: [], chart: null, rows: [] };
  el.querySelector(".chart-channel").addEventListener("change", (e) => {
    u.chart = e.target.value;
    u.series = [];
    drawChart(u);
  });
  el.querySelector(".request").addEventListener("submit", (e) => {
    e.preventDefault();
    const input = el.querySelector(".request-text");
    const text = input.value.trim() || input.placeholder;
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify({ type: "send", name, request: text }));
    }
  });
  const none = document.getElementById("none");
  if (none) none.remove();
  const list = document.getElementById("units");
  const after = [...list.children].find((c) => c.dataset.unit > name);
  list.insertBefore(el, after || null);
  units.set(name, u);
  return u;
}

function setMeta(u, meta) {
  u.meta = meta;
  const body = u.el.querySelector(".channels tbody");
  body.replaceChildren();
  u.rows = meta.map(([nm, ut]) => {
    const tr = document.createElement("tr");
    for (const text of [nm, "", ut]) {
      const td = document.createElement("td");
      td.textContent = text === null ? "" : String(text);
      tr.appendChild(td);
    }
    body.appendChild(tr);
    return tr;
  });
  const select = u.el.querySelector(".chart-channel");
  select.replaceChildren();
  for (const [nm] of meta) {
    const o = document.createElement("option");
    o.value = o.textContent = String(nm);
    select.appendChild(o);
  }
  const names = meta.map((m) => String(m[0]));
  if (!names.includes(u.chart)) {
    u.chart = names.includes("Speed") ? "Speed" : names[0] || null;
    u.series = [];
  }
  select.value = u.chart || "";
}

function channel(u, name) {
  const i = u.meta.findIndex((m) => m[0] === name);
  const v = i < 0 ? undefined : u.values[i];
  return typeof v === "number" ? v : undefined;
}

function setValues(u, values, laps) {
  u.values = values;
  values.forEach((v, i) => {
    const row = u.rows[i];
    if (!row) return;
    row.children[1].textContent = valueText(v, u.meta[i][2]);
    row.classList.toggle("stale", v === null);
  });
  const lat = channel(u, "Latitude"), lon = channel(u, "Longitude");
  if (lat !== undefined && lon !== undefined && (lat !== 0 || lon !== 0)) {
    const last = u.trail[u.trail.length - 1];
    if (!last || last[0] !== lat || last[1] !== lon) u.trail.push([lat, lon]);
    if (u.trail.length > TRAIL) u.trail.shift();
  }
  const c = channel(u, u.chart);
  if (c !== undefined) {
    u.series.push(c);
    if (u.series.length > CHART) u.series.shift();
  }
  if (laps) {
    const q = (s) => u.el.querySelector(s);
    q(".lap-count").textContent = laps.count === null ? "-" : String(laps.count);
    q(".lap-last").textContent = minutesText(laps.last);
    q(".lap-best").textContent = minutesText(laps.best);
    q(".lap-pred").textContent = minutesText(laps.pred);
  }
  drawMap(u);
  drawChart(u);
}

function drawMap(u) {
  const cv = u.el.querySelector(".map");
  const g = cv.getContext("2d");
  g.clearRect(0, 0, cv.width, cv.height);
  if (!u.trail.length) return;
  let [minLa, maxLa, minLo, maxLo] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const [la, lo] of u.trail) {
    minLa = Math.min(minLa, la); maxLa = Math.max(maxLa, la);
    minLo = Math.min(minLo, lo); maxLo = Math.max(maxLo, lo);
  }
  const k = Math.cos(((minLa + maxLa) / 2) * Math.PI / 180);
  const w = Math.max((maxLo - minLo) * k, 1e-5), h = Math.max(maxLa - minLa, 1e-5);
  const scale = Math.min((cv.width - 20) / w, (cv.height - 20) / h);
  const xy = ([la, lo]) => [10 + ((lo - minLo) * k) * scale + (cv.width - 20 - w * scale) / 2,
                            cv.height - 10 - (la - minLa) * scale - (cv.height - 20 - h * scale) / 2];
  g.strokeStyle = "#6a7"; g.lineWidth = 2; g.beginPath();
  u.trail.forEach((p, i) => { const [x, y] = xy(p); i ? g.lineTo(x, y) : g.moveTo(x, y); });
  g.stroke();
  const car = u.trail[u.trail.length - 1];
  const [x, y] = xy(car);
  g.fillStyle = "#d22"; g.beginPath(); g.arc(x, y, 5, 0, 2 * Math.PI); g.fill();
  cv.dataset.lat = car[0]; cv.dataset.lon = car[1];
  cv.dataset.x = x.toFixed(1); cv.dataset.y = y.toFixed(1);
}

function drawChart(u) {
  const cv = u.el.querySelector(".chart");
  const g = cv.getContext("2d");
  g.clearRect(0, 0, cv.width, cv.height);
  const s = u.series;
  if (s.length < 2) return;
  // A steady value is drawn across the middle rather than along the bottom.
  const lo = Math.min(...s), hi = Math.max(...s), span = hi - lo || 1, flat = hi === lo;
  g.strokeStyle = "#36c"; g.lineWidth = 1.5; g.beginPath();
  s.forEach((v, i) => {
    const x = (i / (CHART - 1)) * cv.width,
          y = flat ? cv.height / 2 : cv.height - 14 - ((v - lo) / span) * (cv.height - 28);
    i ? g.lineTo(x, y) : g.moveTo(x, y);
  });
  g.stroke();
  g.fillStyle = "#667"; g.font = "11px sans-serif";
  g.fillText(`${u.chart}: ${valueText(s[s.length - 1], 3)} (${valueText(lo, 2)} .. ${valueText(hi, 2)})`, 4, 11);
  cv.dataset.samples = s.length;
}

function setUnit(d) {
  const u = card(d.name);
  const state = u.el.querySelector(".state");
  state.textContent = d.connected ? "connected" : "disconnected";
  state.className = "state " + (d.connected ? "on" : "off");
  u.el.dataset.connected = d.connected;
  if (d.meta && d.meta.length) setMeta(u, d.meta);
  if (d.values && d.values.length) setValues(u, d.values, d.laps);
  if (d.counters) setCounters(u, d.counters);
  if (d.requests) {
    u.el.querySelector(".requests").replaceChildren();
    d.requests.forEach((e) => addRequest(u, e));
  }
}

function setCounters(u, c) {
  const sn = c.sn ? ` sn ${c.sn}` : "";
  u.el.querySelector(".counters").textContent =
    `${c.records} records, ${c.rate}/s, ${c.gaps} gaps${sn}`;
}

function addRequest(u, e) {
  const li = document.createElement("li");
  if (e.request !== undefined) { li.className = "sent"; li.textContent = e.request; }
  else if (e.reply !== undefined) { li.className = "reply"; li.textContent = e.reply; }
  else { li.className = "error"; li.textContent = e.text; }
  const list = u.el.querySelector(".requests");
  list.appendChild(li);
  while (list.children.length > 40) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
}

function handle(msg) {
  if (msg.type === "snapshot") {
    msg.units.forEach(setUnit);
  } else if (msg.type === "unit") {
    setUnit(msg.unit);
  } else if (msg.type === "updates") {
    for (const d of msg.units) {
      const u = card(d.name);
      if (d.meta) setMeta(u, d.meta);
      if (d.values) setValues(u, d.values, d.laps);
      setCounters(u, d.counters);
    }
  } else if (msg.type === "request") {
    addRequest(card(msg.name), msg.entry);
  } else if (msg.type === "error") {
    addRequest(card(msg.name), { text: msg.text });
  }
}

function connect() {
  const link = document.getElementById("link");
  socket = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws`);
  socket.onopen = () => { link.textContent = "live"; link.className = "state on"; };
  socket.onmessage = (e) => handle(JSON.parse(e.data));
  socket.onclose = () => {
    link.textContent = "reconnecting"; link.className = "state off";
    setTimeout(connect, 1000);
  };
}

window.twpDashboard = { units };
connect();
