// One tagged-template binding for every view: markup without a compile step.
import { h } from 'preact';
import htm from 'htm';

export const html = htm.bind(h);
