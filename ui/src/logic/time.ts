// Times as the panel's Spanish shows them: 24 hours, whatever the system's
// own conventions (a producer reads "21:04:57", never "9:04:57 PM").
const TIME = new Intl.DateTimeFormat("es-ES", {
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
});
const DATE_TIME = new Intl.DateTimeFormat("es-ES", {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

export function timeOfDay(d: Date): string {
  return TIME.format(d);
}

// An event's start as local date and time; text that is not a date as it is.
export function eventTime(time: unknown): string {
  if (typeof time !== "string") return "";
  const d = new Date(time);
  return Number.isNaN(d.getTime()) ? time : DATE_TIME.format(d);
}
