// Placeholder panel until the control panel lands: shows the status snapshot.
// The bridge token comes in the address fragment, which never leaves the page.
// It is kept for this tab only, so a reload still works once the address bar is clean.
const fromHash = new URLSearchParams(location.hash.slice(1)).get("token");
if (fromHash) sessionStorage.setItem("relaydeck-token", fromHash);
const token = fromHash || sessionStorage.getItem("relaydeck-token") || "";
history.replaceState(null, "", location.pathname);

async function invoke(command, args = {}) {
  // In the native window the shell provides the bridge itself.
  if (window.__relaydeck) return window.__relaydeck.invoke(command, args);
  const reply = await fetch(`/ipc/${command}`, {
    method: "POST",
    headers: { "Authorization": `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const value = await reply.json();
  if (!reply.ok) throw value;
  return value;
}

const summary = document.getElementById("summary");
const out = document.getElementById("status");
async function poll() {
  try {
    const status = await invoke("status");
    summary.textContent = status.fault ? `Error de inicio: ${status.fault}` : "Servicio en marcha";
    out.textContent = JSON.stringify(status, null, 2);
  } catch (e) {
    summary.textContent = "Sin conexión con el servicio";
  }
  setTimeout(poll, 150);
}
poll();
