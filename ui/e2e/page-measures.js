// Measurements taken inside the panel's page, the same in Chromium (the
// browser test adds this script to the page) and in WebKitGTK (the window
// test's host serves it beside its driver).
window.__panelMeasures = {
  // Font sizes of the headline and of the largest other text that shows.
  headlineSizes() {
    const head = document.querySelector(".headline");
    let other = 0;
    let where = "";
    for (const el of document.querySelectorAll("#root *")) {
      if (el === head || head.contains(el)) continue;
      const own = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
      if (!own || el.getClientRects().length === 0) continue;
      const size = Number.parseFloat(getComputedStyle(el).fontSize);
      if (size > other) {
        other = size;
        where = `${el.tagName.toLowerCase()}.${el.className}`;
      }
    }
    const headline = Number.parseFloat(getComputedStyle(head).fontSize);
    return { width: innerWidth, height: innerHeight, headline, other, where };
  },
};
