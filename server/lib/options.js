// Command-line options of the service and of the loopback peers: "--name
// value" pairs. A name whose default is a list collects every value given.

export function parseOptions(argv, defaults = {}) {
  const options = { ...defaults };
  for (const name of Object.keys(options)) {
    if (Array.isArray(options[name])) options[name] = [...options[name]];
  }
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith('--') || arg.length < 3) {
      throw new UsageError(`unexpected argument: ${arg}`);
    }
    const name = arg.slice(2);
    if (i + 1 >= argv.length) {
      throw new UsageError(`option --${name} needs a value`);
    }
    const value = argv[++i];
    if (Array.isArray(options[name])) {
      options[name].push(value);
    } else {
      options[name] = value;
    }
  }
  return options;
}

// A mistake in how the program was started, reported without a stack.
export class UsageError extends Error {}
