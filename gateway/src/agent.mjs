// The agent of the workspace: its AGENTS.md is the system prompt, and its
// first heading names the agent in the chat.

import fs from 'node:fs/promises';
import path from 'node:path';

// The configured workspace when it exists; otherwise the one beside the
// configuration file, where Corvane unpacks the chosen agent. (A gateway
// started from the chat window may be given a workspace variable that points
// elsewhere.)
export async function workspaceFolder(config) {
  if (config.workspace) {
    try {
      if ((await fs.stat(config.workspace)).isDirectory()) return config.workspace;
    } catch {
      // missing: the default below
    }
  }
  return config.defaultWorkspace;
}

export function agentName(prompt) {
  const lines = prompt.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
  const heading = lines.find((line) => /^#{1,6}\s+\S/.test(line));
  const name = (heading ?? lines[0] ?? '').replace(/^#{1,6}\s+/, '').trim();
  return name.length > 80 ? `${name.slice(0, 77)}...` : name;
}

// { prompt, name } of the workspace's agent, or empty texts without one.
export async function loadAgent(config) {
  const folder = await workspaceFolder(config);
  let prompt = '';
  try {
    prompt = (await fs.readFile(path.join(folder, 'AGENTS.md'), 'utf8')).replace(/^\uFEFF/, '');
  } catch {
    // no agent: the model answers without a system prompt
  }
  return { prompt: prompt.trim() === '' ? '' : prompt, name: agentName(prompt) };
}
