// The official openai client against the app's "/v1" gateway: node openai-gateway.mjs PORT KEY
import assert from 'node:assert/strict';
import OpenAI from 'openai';

const [port, apiKey] = process.argv.slice(2);
const client = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey, maxRetries: 0 });

const models = await client.models.list();
assert.ok(models.data.length > 0, 'the worker lists its models');
assert.equal(typeof models.data[0].id, 'string');

const completion = await client.chat.completions.create({
  model: models.data[0].id,
  messages: [{ role: 'user', content: 'hello' }],
});
assert.equal(completion.object, 'chat.completion');
assert.equal(completion.choices[0].message.content, 'Stand-in reply: hello');

// The gateway reads the worker's reply as one JSON document, so a streamed reply ends as 502.
await assert.rejects(
  async () => {
    const stream = await client.chat.completions.create({
      model: models.data[0].id,
      messages: [{ role: 'user', content: 'hello' }],
      stream: true,
    });
    for await (const chunk of stream) void chunk;
  },
  (error) => error instanceof OpenAI.APIError && error.status === 502,
);

// A wrong key is refused by the gateway's key check.
const stranger = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: 'wrong', maxRetries: 0 });
await assert.rejects(() => stranger.models.list(), (error) => error.status === 401);
console.log('openai client: models, completion, streamed completion and key check as expected');
