// Writes the benchmark suite's TypeScript project into DIR: tsconfig.json and
// 40 modules under src/ (main.ts importing the chain m1..m39, each module
// importing two before it), generated rather than kept as data.
//   node project.js DIR
'use strict';
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
const count = 40;
fs.mkdirSync(path.join(dir, 'src'), { recursive: true });
fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
  compilerOptions: { target: 'es2020', module: 'commonjs', strict: true, outDir: 'out', skipLibCheck: true,
                     noLib: false, types: [] },
  include: ['src'],
}, null, 2));

function moduleText(i) {
  const lines = [];
  const deps = [i - 1, i - 2].filter((d) => d >= 1);
  for (const d of deps) lines.push(`import { Shape${d}, make${d} } from './m${d}';`);
  lines.push(`export interface Shape${i} { id: number; name: string; parts: number[]; next?: Shape${i}; }`);
  lines.push(`export class Store${i}<T extends { id: number }> {`);
  lines.push('  private items = new Map<number, T>();');
  lines.push('  put(item: T): void { this.items.set(item.id, item); }');
  lines.push('  get(id: number): T | undefined { return this.items.get(id); }');
  lines.push('  sizes(): number[] { return [...this.items.keys()].map((k) => k * 2); }');
  lines.push('}');
  lines.push(`export function make${i}(n: number): Shape${i} {`);
  lines.push(`  const parts: number[] = [];`);
  lines.push('  for (let k = 0; k < n; k++) parts.push(k * k);');
  lines.push(`  return { id: n, name: 'shape${i}-' + n, parts };`);
  lines.push('}');
  for (let f = 0; f < 12; f++) {
    lines.push(`export function fn${i}_${f}(a: number, b: string): [number, string] {`);
    lines.push(`  const s = new Store${i}<Shape${i}>();`);
    lines.push(`  s.put(make${i}(a + ${f}));`);
    for (const d of deps) lines.push(`  const d${d}: Shape${d} = make${d}(a);`);
    lines.push(`  return [s.sizes().reduce((x, y) => x + y, 0)${deps.map((d) => ` + d${d}.parts.length`).join('')}, b.toUpperCase()];`);
    lines.push('}');
  }
  return lines.join('\n') + '\n';
}

for (let i = 1; i < count; i++) fs.writeFileSync(path.join(dir, 'src', `m${i}.ts`), moduleText(i));
const main = [];
for (let i = 1; i < count; i++) main.push(`import { fn${i}_0 } from './m${i}';`);
main.push('let total = 0;');
for (let i = 1; i < count; i++) main.push(`total += fn${i}_0(${i}, 'x')[0];`);
main.push('console.log(total);');
fs.writeFileSync(path.join(dir, 'src', 'main.ts'), main.join('\n') + '\n');
