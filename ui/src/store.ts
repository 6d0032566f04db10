// The panel's state (only the running page's; everything persistent is in the
// backend) and the actions that change it. Rendering reads the signals; every
// poll answer is applied in one batch, so it costs one render.
import { batch, computed, effect, signal } from "@preact/signals";

import { choiceSelection, followLog, type FollowKeys } from "./logic/follow";
import {
  changeChoice,
  enterSingle,
  leaveSingle,
  modeBytes,
  rememberVideo,
  selectOnly,
  switchOnVideo,
  zeros,
  type Choices,
} from "./logic/choices";
import { advanceHistory, emptyHistory, type History } from "./logic/history";
import { knownMessage, messageFor } from "./logic/messages";
import { obsFailureText } from "./logic/obsProblem";
import { sendingNames, storedKey } from "./logic/safety";
import { BROWSER_FAILED, offlineSnapshot, processAnswer, type Level, type Snapshot } from "./logic/snapshot";
import { DESTINATIONS, NAMES, OBS_INDEX, YOUTUBE } from "./logic/tables";
import { addEntry, type Entry, type Filter } from "./logic/telemetry";
import { timeOfDay } from "./logic/time";
import type { Invoke } from "./invoke";

export const POLL_MS = 150;
// A poll that has not answered by then counts as failed (a hung backend must
// show as offline, not freeze the panel on its last snapshot).
export const POLL_LIMIT_MS = 2000;

export interface YtEvent {
  id?: string;
  title?: string | null;
  time?: string | null;
  state?: string;
  privacy?: string | null;
  video?: string;
}

export interface Account {
  email?: string | null;
  title?: string | null;
  status?: string | null;
  events?: YtEvent[];
  ready?: boolean;
}

export interface StopQuestion {
  from: "monitor" | "dialog";
  names: readonly string[];
  at: number; // when it was asked (performance.now())
}

export interface PanelOptions {
  invoke: Invoke;
  clock?: () => string; // time of day for the log
  setInterval?: (fn: () => void, ms: number) => unknown;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (timer: unknown) => void;
}

const localTime = () => timeOfDay(new Date());
const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

export class Panel {
  readonly snapshot = signal<Snapshot>({});
  readonly video = signal<readonly number[]>(zeros());
  readonly audio = signal<readonly number[]>(zeros());
  readonly single = signal(false);
  readonly busy = signal(false);
  readonly message = signal("");
  readonly dialog = signal(-1);
  // The messages of the open dialog only: emptied whenever a dialog opens, so
  // one dialog's result never shows in the next.
  readonly dialogMessage = signal("");
  // Each card's last video choice (kept while it is switched off).
  readonly lastVideo = signal<Choices>(zeros());
  readonly accounts = signal<ReadonlyMap<number, Account>>(new Map());
  readonly eventPending = signal(false);
  readonly probeResults = signal<readonly string[]>([]);
  readonly probing = signal(false);
  readonly telemetry = signal<readonly Entry[]>([]);
  readonly filter = signal<Filter>("Todos");
  readonly history = signal<History>(emptyHistory());
  readonly track = signal(0);
  readonly trackText = signal("");
  readonly trackWorking = signal(false);
  readonly followWorking = signal(false);
  // The stop confirmation while it is asked: where from, and what would end
  // (as it was when asked, so the question does not change under the pointer).
  readonly confirmStop = signal<StopQuestion | null>(null);
  // The platform index of the sign-in waiting for the browser, or -1.
  readonly signingIn = signal(-1);

  // Single keys of the snapshot, for the parts of the page that show only
  // them: they re-render when that key changes, not on every poll.
  readonly armedNow = computed(() => this.snapshot.value.armed === true);
  readonly obsNow = computed(() => this.snapshot.value.obs === true);
  readonly rtmpNow = computed(() => this.snapshot.value.rtmp === true);
  readonly inputNow = computed(() => this.snapshot.value.input === true);
  readonly stalledNow = computed(() => this.snapshot.value.stalled === true);
  readonly offlineNow = computed(() => this.snapshot.value.offline === true);
  readonly liveNow = computed(() => this.snapshot.value.live === true);
  readonly followNow = computed(() => (this.snapshot.value as FollowKeys).follow === true);
  // Which destinations the backend holds a key for ("1" per stored index).
  readonly storedNow = computed(() => storedKey(this.snapshot.value));
  readonly faultNow = computed(() => {
    const f = this.snapshot.value.fault;
    return typeof f === "string" ? f : "";
  });

  private prev: Snapshot = {};
  private savedMulti: Choices = zeros(); // the multi-platform selection while in single mode
  private sent = 0; // sequence number of the last status request
  private applied = 0; // sequence number of the snapshot shown
  private running = 0; // actions in flight
  private entryId = 0;
  private trackKey: string | undefined;
  private readonly invoke: Invoke;
  private readonly clock: () => string;
  private readonly timeout: (fn: () => void, ms: number) => unknown;
  private readonly interval: (fn: () => void, ms: number) => unknown;
  private readonly cancel: (timer: unknown) => void;

  constructor(o: PanelOptions) {
    this.invoke = o.invoke;
    this.clock = o.clock ?? localTime;
    this.timeout = o.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
    this.interval = o.setInterval ?? ((fn, ms) => setInterval(fn, ms));
    this.cancel = o.clearTimeout ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
    effect(() => {
      this.dialog.value;
      this.dialogMessage.value = "";
    });
    effect(() => {
      const text = this.message.value;
      if (this.dialog.peek() >= 0) this.dialogMessage.value = text;
    });
    effect(() => {
      this.lastVideo.value = rememberVideo(this.lastVideo.peek(), this.video.value);
    });
  }

  start(): void {
    void this.poll();
    this.interval(() => void this.poll(), POLL_MS);
  }

  log(level: Level, text: string): void {
    this.telemetry.value = addEntry(this.telemetry.value, { id: ++this.entryId, time: this.clock(), level, text });
  }

  private status(): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const timer = this.timeout(() => reject("TIMEOUT"), POLL_LIMIT_MS);
      this.invoke("status", {}).then(
        (v) => {
          this.cancel(timer);
          resolve(v);
        },
        (e: unknown) => {
          this.cancel(timer);
          reject(e);
        },
      );
    });
  }

  // One poll: a new request on every tick, whether or not the previous one
  // answered. An answer older than the snapshot shown is dropped. The answer
  // itself is returned either way (undefined when there was none).
  async poll(): Promise<Snapshot | undefined> {
    const seq = ++this.sent;
    let answer: unknown;
    try {
      answer = await this.status();
    } catch {
      if (seq < this.applied) return undefined;
      this.applied = seq;
      this.snapshot.value = offlineSnapshot(this.prev, this.snapshot.value);
      this.afterSnapshot();
      return undefined;
    }
    const answered = answer && typeof answer === "object" ? (answer as Snapshot) : undefined;
    if (seq < this.applied) return answered;
    this.applied = seq;
    if (!answered) return undefined;
    const { snapshot, log } = processAnswer(answered, this.prev);
    const follow = followLog(snapshot, this.prev);
    batch(() => {
      for (const line of log) this.log(line.level, line.text);
      // A start or stop following OBS made fails like the panel's own.
      for (const line of follow.log) this.log(line.level, line.text);
      if (follow.message) this.message.value = follow.message;
      if (log.some((line) => line.text === BROWSER_FAILED)) this.message.value = BROWSER_FAILED;
      if (follow.started) this.adoptChoice((snapshot as FollowKeys).followChoice);
      this.prev = snapshot;
      this.snapshot.value = snapshot;
      this.history.value = advanceHistory(this.history.value, snapshot);
      this.afterSnapshot();
    });
    return answered;
  }

  // The track selector follows OBS: queried when OBS is there and idle, reset
  // when OBS goes away.
  private afterSnapshot(): void {
    const s = this.snapshot.value;
    const key = [s.obs, s.armed, s.live, s.input].map((v) => (v === true ? 1 : 0)).join("");
    if (key === this.trackKey) return;
    this.trackKey = key;
    if (s.obs !== true) {
      this.track.value = 0;
      this.trackText.value = "";
    } else if (s.live !== true && s.input !== true && s.armed !== true) {
      void this.trackCall(0);
    }
  }

  async trackCall(track: number): Promise<void> {
    this.trackWorking.value = true;
    try {
      const now = await this.invoke("obs_track", { track });
      const n = typeof now === "number" ? now : 0;
      batch(() => {
        this.track.value = n;
        this.trackText.value = track === 0 ? "Pista actual del perfil" : `Pista ${n} guardada en OBS`;
      });
    } catch (e) {
      this.trackText.value = e === "OBS" ? await this.failureText(e) : (knownMessage(e) ?? "No se pudo consultar OBS");
    } finally {
      this.trackWorking.value = false;
    }
  }

  // A failure's text. "OBS" only says OBS could not be reached; the attempt
  // left why in `obsProblem`, polled at once (a later attempt may overwrite
  // it), which also brings the OBS dialog's line up to date. Without an
  // answer, the plain text.
  private async failureText(e: unknown): Promise<string> {
    if (e !== "OBS") return messageFor(e);
    return obsFailureText(e, await this.poll());
  }

  // Every action that calls the backend: busy while it runs, its failure shown
  // and logged.
  async action(run: () => Promise<void>): Promise<boolean> {
    batch(() => {
      this.running++;
      this.busy.value = true;
      this.message.value = "";
    });
    try {
      await run();
      return true;
    } catch (e) {
      const text = await this.failureText(e);
      batch(() => {
        this.message.value = text;
        this.log("Error", text);
      });
      return false;
    } finally {
      this.running--;
      if (this.running === 0) this.busy.value = false;
    }
  }

  get armed(): boolean {
    return this.armedNow.value;
  }

  async plan(action: "start" | "update" | "stop", video: readonly number[]): Promise<void> {
    if (action !== "stop" && video[YOUTUBE] && this.eventPending.value) {
      this.message.value = "Selecciona el evento de YouTube o guarda su clave en Ajustes.";
      return;
    }
    this.probeResults.value = [];
    await this.action(async () => {
      await this.invoke("plan", { modes: modeBytes(video, this.audio.value), action, single: this.single.value });
      const seq = ++this.sent;
      let fresh: unknown;
      try {
        fresh = await this.invoke("status", {});
      } catch {
        fresh = undefined;
      }
      batch(() => {
        this.adoptFresh(seq, fresh);
        this.video.value = [...video];
        this.log("Info", action === "stop" ? "Salidas detenidas" : "Destinos actualizados");
      });
    });
  }

  // A status asked for right after an action (request `seq`): shown at once
  // unless a newer poll's answer already is.
  private adoptFresh(seq: number, fresh: unknown): void {
    if (fresh && typeof fresh === "object" && seq > this.applied) {
      this.applied = seq;
      this.snapshot.value = fresh as Snapshot;
    }
  }

  transmit(): Promise<void> {
    return this.armed ? this.plan("stop", this.video.value) : this.plan("start", this.video.value);
  }

  async choose(i: number, v: number): Promise<void> {
    const change = changeChoice(this.video.value, this.single.value, this.armed, i, v);
    if (change.kind === "adopt") this.video.value = change.video;
    else await this.plan("update", change.video);
  }

  setAudio(i: number, a: number): void {
    const next = [...this.audio.value];
    next[i] = a;
    this.audio.value = next;
  }

  // The video a card's switch turns on with.
  switchOnVideo(i: number): number {
    return switchOnVideo(this.lastVideo.value, i);
  }

  setSingle(on: boolean): void {
    batch(() => {
      if (on && !this.single.value) {
        this.savedMulti = this.video.value;
        this.video.value = enterSingle(this.video.value);
      } else if (!on && this.single.value) {
        this.video.value = leaveSingle(this.savedMulti, this.video.value);
      }
      this.single.value = on;
    });
  }

  selectPlatform(i: number): void {
    this.video.value = selectOnly(this.lastVideo.value, i);
  }

  async probe(): Promise<void> {
    batch(() => {
      this.probing.value = true;
      this.probeResults.value = [];
    });
    try {
      const texts = await this.invoke("probe_all", {});
      this.probeResults.value = Array.isArray(texts) ? texts.map(String).slice(0, DESTINATIONS) : [];
    } catch {
      this.message.value = "No se pudo comprobar la conexión.";
    } finally {
      this.probing.value = false;
    }
  }

  portal(i: number): Promise<boolean> {
    return this.action(async () => {
      await this.invoke("portal", { i });
    });
  }

  private setAccount(i: number, account: Account): void {
    const next = new Map(this.accounts.value);
    next.set(i, account);
    this.accounts.value = next;
  }

  async signIn(i: number, client: string, secret: string): Promise<void> {
    this.signingIn.value = i;
    await this.action(async () => {
      const result = await this.invoke("oauth", { i, client, secret });
      const account: Account = result && typeof result === "object" ? (result as Account) : {};
      const events = Array.isArray(account.events) ? account.events : [];
      batch(() => {
        this.setAccount(i, account);
        if (i === YOUTUBE) {
          this.eventPending.value = events.length > 0;
          this.probeResults.value = [];
        }
        this.dialog.value = -1;
        const name = NAMES[i] ?? "";
        this.message.value =
          account.ready === true
            ? `${name} vinculada. Verifica el título de la emisión seleccionada.`
            : events.length > 0
              ? "Elige el evento de YouTube antes de enviar la señal."
              : "Cuenta vinculada. Configura la clave de emisión.";
        this.log("Info", `${name} · cuenta vinculada`);
      });
    });
    if (this.signingIn.value === i) this.signingIn.value = -1;
  }

  // Abandons the sign-in waiting for the browser: the backend ends it at once
  // (its `oauth` call then fails with "CANCELLED", which frees the dialog).
  async cancelSignIn(): Promise<void> {
    const i = this.signingIn.value;
    if (i < 0) return;
    try {
      await this.invoke("oauth_cancel", { i });
    } catch (e) {
      this.message.value = messageFor(e);
    }
  }

  // The card's account button: the dialog, then Google's sign-in for YouTube
  // or the platform's page for the others.
  async connectAccount(i: number): Promise<void> {
    this.dialog.value = i;
    if (i === YOUTUBE) await this.signIn(YOUTUBE, "", "");
    else if (i >= 1 && i <= 6) await this.portal(i);
  }

  async selectEvent(video: string): Promise<void> {
    await this.action(async () => {
      const chosen = (await this.invoke("yt_select", { video })) as YtEvent | null;
      const title = chosen?.title ?? "";
      const privacy = chosen?.privacy ?? "";
      batch(() => {
        this.eventPending.value = false;
        this.probeResults.value = [];
        const account = { ...(this.accounts.value.get(YOUTUBE) ?? {}) };
        account.title = chosen?.title ?? null;
        account.status = "Clave del evento guardada";
        this.setAccount(YOUTUBE, account);
        this.message.value = `Destino seleccionado · ${title} · ${privacy}`;
      });
    });
  }

  async configure(i: number, url: string, key: string): Promise<boolean> {
    return this.action(async () => {
      await this.invoke("configure", { i, url: i === OBS_INDEX ? "" : url, key });
      batch(() => {
        this.dialog.value = -1;
        if (i < DESTINATIONS) {
          this.setAccount(i, { status: "Clave guardada · servidor TLS validado" });
          if (i === YOUTUBE) this.eventPending.value = false;
        }
        this.probeResults.value = [];
        this.log("Info", `${NAMES[i] ?? ""} configurado`);
        this.message.value = "Configuración guardada";
      });
    });
  }

  // What OBS's start armed becomes the panel's selection.
  private adoptChoice(choice: FollowKeys["followChoice"]): void {
    const picked = choiceSelection(choice, this.audio.value);
    if (!picked) return;
    this.video.value = picked.video;
    this.audio.value = picked.audio;
    this.single.value = picked.single;
  }

  // The "Seguir a OBS" setting, stored by the backend with OBS's (index 8).
  async setFollow(on: boolean): Promise<void> {
    this.followWorking.value = true;
    try {
      await this.action(async () => {
        await this.invoke("configure", { i: OBS_INDEX, follow: on });
        // The switch shows the stored setting at once, not at the next poll.
        const seq = ++this.sent;
        const fresh = await this.invoke("status", {});
        batch(() => {
          this.adoptFresh(seq, fresh);
          this.log("Info", on ? "Seguir a OBS activado" : "Seguir a OBS desactivado");
        });
      });
    } finally {
      this.followWorking.value = false;
    }
  }

  // The local ingest's address and key (renewed first when asked): only on
  // the producer's request, outside the action wrapper (nothing is logged).
  localKey(renew: boolean): Promise<unknown> {
    return this.invoke("local_key", { renew });
  }

  stopFromDialog(): Promise<void> {
    this.dialog.value = -1;
    return this.plan("stop", this.video.value);
  }

  // The destinations a stop would end now.
  sendingNow(): string[] {
    return sendingNames(this.snapshot.value, this.video.value);
  }

  // "Detener todo" and the dialog's "Detener emisión": while something is
  // sending, one confirmation first; armed with nothing sending, at once.
  requestStop(from: "monitor" | "dialog"): Promise<void> | undefined {
    if (this.confirmStop.value) return undefined;
    const names = this.sendingNow();
    if (names.length > 0) {
      this.confirmStop.value = { from, names, at: now() };
      return undefined;
    }
    return from === "dialog" ? this.stopFromDialog() : this.plan("stop", this.video.value);
  }

  answerStop(stop: boolean): Promise<void> | undefined {
    const from = this.confirmStop.value?.from;
    this.confirmStop.value = null;
    if (!stop || !from) return undefined;
    return from === "dialog" ? this.stopFromDialog() : this.plan("stop", this.video.value);
  }
}
