// Who handles each message from the program. The page's parts add their handlers when they load,
// so the page model never imports the parts that read it.
import type { InboundMessage, InboundType } from './protocol';

/** The message a type names (some messages share a shape under two types). */
export type MessageOf<T extends InboundType> = InboundMessage extends infer M
  ? M extends { type: infer U }
    ? T extends U
      ? M
      : never
    : never
  : never;
export type Handlers = { [T in InboundType]?: (msg: MessageOf<T>) => void };

const table: { [T in InboundType]?: ((msg: MessageOf<T>) => void)[] } = {};

/** Adds handlers by message type; a type's handlers run in the order they were added. */
export function onMessages(handlers: Handlers): void {
  for (const [type, handler] of Object.entries(handlers) as [InboundType, (msg: InboundMessage) => void][]) {
    ((table[type] ??= []) as ((msg: InboundMessage) => void)[]).push(handler);
  }
}

/** Hands a message to every handler of its type. */
export function dispatch(msg: InboundMessage): void {
  const list = table[msg.type] as ((msg: InboundMessage) => void)[] | undefined;
  for (const handler of list ?? []) handler(msg);
}

/** Whether any part of the page takes messages of a type. */
export function handles(type: InboundType): boolean {
  return (table[type]?.length ?? 0) > 0;
}
