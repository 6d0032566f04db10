// "● " and a label; the dot is teal when lit. The word carries the state too.
export function Indicator({ lit, label, class: cls }: { lit: boolean; label: string; class?: string }) {
  return (
    <span class={`indicator${lit ? " lit" : ""}${cls ? ` ${cls}` : ""}`}>
      <span class="dot" aria-hidden="true">
        ●{" "}
      </span>
      {label}
    </span>
  );
}
