// The reference of the statistics benchmark: DuckDB computing the page's
// figures (count, sum of listening time, the five buckets, sessions per
// country and per agent, listeners summed per 30-second step) from the JSON
// day files of a period. Prints the best of three runs in seconds.
//
//   node duckdb_stats.mjs DATA_DIR FROM_RFC3339 TO_RFC3339 FIRST_DATE LAST_DATE
import { DuckDBInstance } from '@duckdb/node-api';
import { existsSync } from 'node:fs';

const [dir, from, to, firstDate, lastDate] = process.argv.slice(2);

function dayFiles(kind) {
  const out = [];
  for (let d = new Date(firstDate + 'T00:00:00Z'); d <= new Date(lastDate + 'T00:00:00Z'); d.setUTCDate(d.getUTCDate() + 1)) {
    const f = `${dir}/${kind}/${d.toISOString().slice(0, 10)}.ndjson`;
    if (existsSync(f)) out.push(`'${f}'`);
  }
  return `[${out.join(',')}]`;
}

const sessions = `read_json(${dayFiles('sessions')}, format='newline_delimited', columns={
  stream_id: 'VARCHAR', ip: 'VARCHAR', agent: 'VARCHAR', country: 'VARCHAR', country_name: 'VARCHAR',
  start: 'TIMESTAMPTZ', "end": 'TIMESTAMPTZ', duration_sec: 'BIGINT'})`;
const samples = `read_json(${dayFiles('samples')}, format='newline_delimited', columns={
  s: 'VARCHAR', t: 'TIMESTAMPTZ', l: 'BIGINT'})`;

const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const con = await instance.connect();
const queries = [
  // One grouped pass over the sessions: every figure of the page at once.
  `WITH kept AS (SELECT * FROM ${sessions} WHERE "end" >= '${from}'::TIMESTAMPTZ AND start <= '${to}'::TIMESTAMPTZ),
        by_place AS (SELECT country, country_name, count(*) n FROM kept GROUP BY ALL ORDER BY n DESC, country_name LIMIT 10),
        by_agent AS (SELECT agent, count(*) n FROM kept GROUP BY ALL ORDER BY n DESC, agent LIMIT 10)
   SELECT (SELECT count(*) FROM kept), (SELECT sum(duration_sec) // greatest(count(*), 1) FROM kept),
          (SELECT list(n) FROM (SELECT CASE WHEN duration_sec < 360 THEN 0 WHEN duration_sec < 1260 THEN 1
                  WHEN duration_sec < 3660 THEN 2 WHEN duration_sec < 7260 THEN 3 ELSE 4 END b, count(*) n
                  FROM kept GROUP BY b)),
          (SELECT list(n) FROM by_place), (SELECT list(n) FROM by_agent)`,
  `SELECT time_bucket(INTERVAL 30 SECOND, t) k, sum(l) FROM ${samples}
   WHERE t >= '${from}'::TIMESTAMPTZ AND t <= '${to}'::TIMESTAMPTZ GROUP BY k ORDER BY k`,
];
let best = Infinity;
let count = 0;
for (let run = 0; run < 3; run++) {
  const t = process.hrtime.bigint();
  const figures = await (await con.run(queries[0])).getRows();
  const series = await (await con.run(queries[1])).getRows();
  best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9);
  count = Number(figures[0][0]) + series.length * 0;
}
console.log(`${best.toFixed(3)} ${count}`);
