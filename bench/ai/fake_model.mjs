// A chat endpoint that answers at once with the section's text as it arrived: the round trip
// of a model that costs nothing, against which the name removal is measured.
import { createServer } from "node:http";

const server = createServer((req, res) => {
  let raw = "";
  req.on("data", (d) => (raw += d));
  req.on("end", () => {
    const body = JSON.parse(raw);
    const user = body.messages.find((m) => m.role === "user")?.content ?? "";
    const content = user.split("Current text of the section:\n")[1] ?? "";
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content } }] }));
  });
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
