// The destination table as the panel shows it: index 0 to 7 are streaming
// destinations, 8 is OBS Studio (settings only).

export const NAMES = [
  "YouTube",
  "Facebook",
  "Instagram",
  "TikTok",
  "Twitch",
  "Kick",
  "Vimeo",
  "RTMPS propio",
  "OBS Studio",
] as const;

export const KEYS = [
  "youtube",
  "facebook",
  "instagram",
  "tiktok",
  "twitch",
  "kick",
  "vimeo",
  "rtmps",
  "obsstudio",
] as const;

export const OBS_INDEX = 8;
export const DESTINATIONS = NAMES.length - 1;
export const CUSTOM_INDEX = 7;
export const YOUTUBE = 0;
export const FACEBOOK = 1;

// Pre-filled in the settings form; the platforms' public RTMPS ingest hosts.
export const DEFAULT_SERVERS: readonly string[] = [
  "rtmps://a.rtmps.youtube.com:443/live2",
  "rtmps://live-api-s.facebook.com:443/rtmp",
  "rtmps://edgetee-upload-lax.xx.fbcdn.net:443/rtmp",
  "",
  "",
  "",
  "",
  "",
];

export const AUDIO_TREATMENTS = [
  "Original de OBS",
  "Mezcla mono",
  "Solo izquierdo",
  "Solo derecho",
  "Sin audio",
] as const;
export const NO_AUDIO = 4;

export const VIDEO_OPTIONS = [
  { value: 1, label: "Horizontal 16:9" },
  { value: 2, label: "Vertical 9:16" },
] as const;

// Instagram and TikTok are watched on phones: vertical by default.
export function defaultVideo(i: number): number {
  return i === 2 || i === 3 ? 2 : 1;
}

export function nameOf(i: number): string {
  return NAMES[i] ?? "";
}

export const LIVE = "En directo";
export const RECONNECTING = "Reconectando";
export const STALE_AFTER_MS = 3500;
export const VERSION = "0.2.1";
