// What the page's protocol.ts declares, read with the TypeScript compiler: the fields of every
// command in `Commands`, and whether a JSON value has the shape of one of its message types.
// The contract tests hold these against the program's own messages and command handling.

import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const protocolFile = fileURLToPath(new URL('../../src/lib/protocol.ts', import.meta.url));

const program = ts.createProgram([protocolFile], {
  strict: true,
  target: ts.ScriptTarget.ES2022,
  noEmit: true,
  skipLibCheck: true,
});
const checker = program.getTypeChecker();
const source = program.getSourceFile(protocolFile)!;
const moduleSymbol = checker.getSymbolAtLocation(source)!;

/** An exported interface or type alias of protocol.ts. */
export function declaredType(name: string): ts.Type {
  const symbol = checker.getExportsOfModule(moduleSymbol).find((s) => s.name === name);
  if (!symbol) throw new Error(`protocol.ts exports no type ${name}`);
  return checker.getDeclaredTypeOfSymbol(symbol);
}

function propertyType(symbol: ts.Symbol): ts.Type {
  return checker.getTypeOfSymbol(symbol);
}

/** A string index signature that admits values ("any step key"); Record<string, never> has none. */
function openIndex(type: ts.Type): ts.Type | null {
  const info = checker.getIndexInfoOfType(type, ts.IndexKind.String);
  return info && !(info.type.flags & ts.TypeFlags.Never) ? info.type : null;
}

export interface CommandFields {
  action: string;
  /** Fields the command always carries, by name. */
  fields: string[];
  /** Fields it may leave out. */
  optional: string[];
  /** The command also carries any step field by its key. */
  stepFields: boolean;
}

/** Every command that `Commands` declares. */
export function declaredCommands(): string[] {
  return checker.getPropertiesOfType(declaredType('Commands')).map((s) => s.name);
}

/** The fields of one command as `Commands` declares them. */
export function commandFields(action: string): CommandFields {
  const commands = declaredType('Commands');
  const symbol = checker.getPropertyOfType(commands, action);
  if (!symbol) throw new Error(`Commands has no ${action}`);
  const type = propertyType(symbol);
  const fields: string[] = [];
  const optional: string[] = [];
  for (const field of checker.getPropertiesOfType(type)) {
    (field.flags & ts.SymbolFlags.Optional ? optional : fields).push(field.name);
  }
  return { action, fields: fields.sort(), optional: optional.sort(), stepFields: openIndex(type) !== null };
}

function describe(type: ts.Type): string {
  return checker.typeToString(type);
}

/**
 * Where `value` departs from `type`: missing or unknown keys, and values of another kind.
 * Empty when it conforms.
 */
export function shapeProblems(value: unknown, type: ts.Type, path = '$'): string[] {
  if (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return [];
  if (type.isUnion()) {
    const members = type.types.filter((t) => !(t.flags & ts.TypeFlags.Undefined));
    if (members.every((t) => t.flags & ts.TypeFlags.BooleanLiteral)) {
      return typeof value === 'boolean' ? [] : [`${path}: ${JSON.stringify(value)} is not a boolean`];
    }
    const tries = members.map((t) => shapeProblems(value, t, path));
    if (tries.some((p) => p.length === 0)) return [];
    return [`${path}: ${JSON.stringify(value)?.slice(0, 60)} is none of ${describe(type)}`];
  }
  if (type.isStringLiteral() || type.isNumberLiteral()) {
    return value === type.value ? [] : [`${path}: ${JSON.stringify(value)} is not ${describe(type)}`];
  }
  if (type.flags & ts.TypeFlags.BooleanLike) {
    return typeof value === 'boolean' ? [] : [`${path}: ${JSON.stringify(value)} is not a boolean`];
  }
  if (type.flags & ts.TypeFlags.StringLike) {
    return typeof value === 'string' ? [] : [`${path}: ${JSON.stringify(value)} is not a string`];
  }
  if (type.flags & ts.TypeFlags.NumberLike) {
    return typeof value === 'number' ? [] : [`${path}: ${JSON.stringify(value)} is not a number`];
  }
  if (checker.isArrayType(type)) {
    if (!Array.isArray(value)) return [`${path}: not an array`];
    const element = checker.getTypeArguments(type as ts.TypeReference)[0]!;
    return value.flatMap((v, i) => shapeProblems(v, element, `${path}[${i}]`));
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return [`${path}: ${JSON.stringify(value)?.slice(0, 60)} is not an object`];
  }
  const record = value as Record<string, unknown>;
  const problems: string[] = [];
  const declared = new Set<string>();
  for (const symbol of checker.getPropertiesOfType(type)) {
    declared.add(symbol.name);
    if (!(symbol.name in record)) {
      if (!(symbol.flags & ts.SymbolFlags.Optional)) problems.push(`${path}.${symbol.name}: missing`);
      continue;
    }
    problems.push(...shapeProblems(record[symbol.name], propertyType(symbol), `${path}.${symbol.name}`));
  }
  const index = openIndex(type);
  for (const key of Object.keys(record)) {
    if (declared.has(key)) continue;
    if (index) problems.push(...shapeProblems(record[key], index, `${path}.${key}`));
    else problems.push(`${path}.${key}: not declared by the page`);
  }
  return problems;
}

/** The member of InboundMessage whose "type" is `type`. */
export function inboundType(type: string): ts.Type | null {
  const union = declaredType('InboundMessage');
  const members = union.isUnion() ? union.types : [union];
  for (const member of members) {
    const symbol = checker.getPropertyOfType(member, 'type');
    if (!symbol) continue;
    const t = propertyType(symbol);
    const literals = t.isUnion() ? t.types : [t];
    if (literals.some((l) => l.isStringLiteral() && l.value === type)) return member;
  }
  return null;
}
