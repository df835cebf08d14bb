// What a page cuts off of its own text, as a list of sentences (as JSON); an
// expression, so that either program's test hook can run it. Text is cut
// where a box that hides its overflow holds more than it shows, where an
// ellipsis stands for the rest, and where the page needs a sideways scroll.
// Boxes hidden on purpose (closed, or drawn for screen readers only) do not
// count.
(() => {
  const found = [];
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth + 1) {
    found.push(`the page scrolls sideways: ${root.scrollWidth} for ${root.clientWidth}`);
  }
  const hides = (value) => value === 'hidden' || value === 'clip';
  const shown = (element) => {
    for (let at = element; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (at.hidden || style.display === 'none' || style.visibility === 'hidden' ||
          at.getAttribute('aria-hidden') === 'true') return false;
      // Text for screen readers only: a box of a pixel or less.
      if (at.offsetWidth <= 1 && at.offsetHeight <= 1 && hides(style.overflowX)) return false;
    }
    return true;
  };
  for (const element of document.body.querySelectorAll('*')) {
    const text = (element.innerText || '').trim();
    if (!text || element.clientWidth === 0 || !shown(element)) continue;
    const style = getComputedStyle(element);
    const wider = element.scrollWidth > element.clientWidth + 1;
    const taller = element.scrollHeight > element.clientHeight + 1;
    const cut = (hides(style.overflowX) && wider) || (hides(style.overflowY) && taller) ||
      (style.textOverflow === 'ellipsis' && wider);
    if (cut) {
      const name = element.tagName.toLowerCase() + (element.className ? `.${String(element.className).split(' ').join('.')}` : '');
      found.push(`${name} "${text.slice(0, 60)}": ${element.scrollWidth}x${element.scrollHeight} in ${element.clientWidth}x${element.clientHeight}`);
    }
  }
  return JSON.stringify(found);
})()
