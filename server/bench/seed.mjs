// Fills a running lumvane-server with shares for the benchmarks:
//   node seed.mjs BASE_URL NEARBY_COUNT
// One small share "bench-small", then NEARBY_COUNT shares with positions
// spread over about 2 km around 35.681236,139.767125, 25 of them within 40 m.
const [base, countText] = process.argv.slice(2);
const count = Number(countText);
const centre = { latitude: 35.681236, longitude: 139.767125 };
const metre = 1 / 111195;

async function send(code, text, position, files = []) {
  const form = new FormData();
  form.append("text", text);
  if (position) {
    form.append("latitude", String(position.latitude));
    form.append("longitude", String(position.longitude));
  }
  for (const [name, bytes] of files) form.append("files", new Blob([bytes]), name);
  const answer = await fetch(`${base}/Lumvane?mode=send&code=${encodeURIComponent(code)}`, { method: "POST", body: form });
  if (answer.status !== 200) throw new Error(`send ${code}: ${answer.status} ${await answer.text()}`);
}

await send("bench-small", "A short note to share, about as long as a typical message: meet at the north gate at 3.",
           null, [["note.txt", new TextEncoder().encode("x".repeat(1024))]]);

let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const batch = 16;
for (let i = 0; i < count; i += batch) {
  const sends = [];
  for (let k = i; k < Math.min(count, i + batch); k++) {
    const radius = k < 25 ? 35 * random() : 40 + 2000 * random();
    const angle = 2 * Math.PI * random();
    const position = {
      latitude: centre.latitude + radius * Math.cos(angle) * metre,
      longitude: centre.longitude + (radius * Math.sin(angle) * metre) / Math.cos((centre.latitude * Math.PI) / 180),
    };
    sends.push(send(`device-${k}`, `share ${k}`, position));
  }
  await Promise.all(sends);
}
