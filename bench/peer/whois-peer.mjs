// What a script writer would do with the `whois` package from the npm registry: ask every name at
// concurrency 100 and call a reply without a "not found" text registered. Reads "domain<TAB>host:port"
// lines from the file named first and writes "domain<TAB>verdict" lines (free, registered, error) to the
// file named second.
import fs from "fs";
import { lookup } from "whois";

const [input, output] = process.argv.slice(2);
const jobs = fs.readFileSync(input, "utf8").split("\n").filter(Boolean).map((l) => l.split("\t"));
const results = [];
const free = /no match|not found|no data found|no entries found|status: free|available/i;
let next = 0;

function one() {
    if (next >= jobs.length) return Promise.resolve();
    const [domain, server] = jobs[next++];
    return new Promise((resolve) => {
        lookup(domain, { server, follow: 0, timeout: 10000 }, (err, data) => {
            results.push(`${domain}\t${err ? "error" : free.test(String(data)) ? "free" : "registered"}`);
            resolve();
        });
    }).then(one);
}

const workers = [];
for (let i = 0; i < 100; i++) workers.push(one());
await Promise.all(workers);
fs.writeFileSync(output, results.join("\n") + "\n");
