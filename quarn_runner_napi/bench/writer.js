// The task of the benchmark: COUNT accesses to paths that do not exist, one
// record each, every path naming the moment of the access
// (process.hrtime.bigint(), the same clock in every process of the machine:
// QueryPerformanceCounter). PACE_US > 0 spaces them out, so that a follower
// sees them one by one rather than in one burst.
//   node writer.js COUNT [PACE_US]
'use strict';
const fs = require('fs');
const count = Number(process.argv[2]);
const paceNs = BigInt(Math.round(Number(process.argv[3] || 0) * 1000));
let next = process.hrtime.bigint();
for (let i = 0; i < count; i++) {
  if (paceNs > 0n) {
    next += paceNs;
    while (process.hrtime.bigint() < next);
  }
  fs.existsSync(`qrn-bench-${process.hrtime.bigint()}`);
}
