import { chromium } from 'playwright-core';
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox','--disable-gpu'] });
const p = await b.newPage();
const r = await p.evaluate(() => {
  const f=new Intl.NumberFormat('ar-SA-u-nu-latn',{style:'currency',currency:'SAR'});
  const money = f.formatToParts(-6).map(x => x.type==='currency' ? '\u20C1' : x.value).join('');
  const out = {};
  for (const [name, html] of Object.entries({ plain: money, label: 'فرق النقد: ' + money, mm: '80 mm', mmlabel: 'العرض: 80 mm', dot: 'Q1 · 80mm' })) {
    const el = document.createElement('p'); el.dir = 'rtl'; el.textContent = html; document.body.append(el);
    const t = el.firstChild; const pos = (ch) => { const i = t.data.indexOf(ch); const rg = document.createRange(); rg.setStart(t, i); rg.setEnd(t, i+1); return Math.round(rg.getBoundingClientRect().left); };
    out[name] = name.startsWith('mm') ? { eight: pos('8'), m: pos('m') } : name === 'dot' ? { q: pos('Q'), eight: pos('8') } : { minus: pos('-'), six: pos('6') };
  }
  return out;
});
console.log(JSON.stringify(r));
await b.close();
