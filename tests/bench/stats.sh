# The awk functions of the benchmark scripts' rows, sourced by them: the
# median of x[1..k] (from a sorted copy), its smallest and its largest value.
#   . "$root/tests/bench/stats.sh"; awk "$stats_awk"'...'
stats_awk='
  function median(x, k,   s, i, j, y) { for (i = 1; i <= k; i++) s[i] = x[i]
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (s[j] < s[i]) { y = s[i]; s[i] = s[j]; s[j] = y }
    return k % 2 ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2 }
  function lo(x, k,   i, m) { m = x[1]; for (i = 2; i <= k; i++) if (x[i] < m) m = x[i]; return m }
  function hi(x, k,   i, m) { m = x[1]; for (i = 2; i <= k; i++) if (x[i] > m) m = x[i]; return m }'
