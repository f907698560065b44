// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { setBridge } from '../bridge.js';
import PrinterSettings from './PrinterSettings.vue';
import { bindPrintJobStore } from './jobs.js';
import { addPrinter, removePrinter } from './printer-settings.js';
import { PRINTING_SHELL, standaloneShell } from './shell.js';
import { dialogDirective } from '../shell/dialog.js';

let shell;
let calls;
let answers;

beforeEach(() => {
  calls = [];
  answers = { platform_name: 'linux', system_printers: ['Kitchen queue'], printer_send: { status: 'SENT' }, printer_test: { status: 'REACHABLE' } };
  setBridge(async (command, args) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (answer instanceof Error) throw answer;
    return answer;
  });
  shell = standaloneShell();
  shell.can = (permission) => permission === 'cashRegister:manage';
  bindPrintJobStore(null);
});

afterEach(() => setBridge(null));

async function screen() {
  const wrapper = mount(PrinterSettings, { global: { directives: { dialog: dialogDirective }, provide: { [PRINTING_SHELL]: shell } }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

async function add(wrapper, { name, host = '10.0.0.9', port, system = false, drawer = false }) {
  await wrapper.find('input[name=name]').setValue(name);
  if (system) {
    await wrapper.find('select[name=connectionType]').setValue('SYSTEM');
  } else {
    await wrapper.find('input[name=host]').setValue(host);
    if (port !== undefined) await wrapper.find('input[name=port]').setValue(port);
  }
  await wrapper.find('input[name=kickDrawer]').setValue(drawer);
  await wrapper.find('form').trigger('submit');
  await flushPromises();
}

describe('PrinterSettings', () => {
  it('offers installed queues when the platform lists them, only the network otherwise', async () => {
    expect((await screen()).findAll('select[name=connectionType] option').map((o) => o.attributes('value'))).toEqual(['NETWORK', 'SYSTEM']);
    answers.system_printers = new Error('Printer list unavailable');
    expect((await screen()).findAll('select[name=connectionType] option').map((o) => o.attributes('value'))).toEqual(['NETWORK']);
  });

  it.each([
    ['a blank name', { name: '  ' }, 'printerNameRequired'],
    ['a blank address', { name: 'Front', host: ' ' }, 'printerAddressRequired'],
    ['port 0', { name: 'Front', port: 0 }, 'printerPortInvalid'],
    ['port 65536', { name: 'Front', port: 65536 }, 'printerPortInvalid'],
    ['an empty port', { name: 'Front', port: '' }, 'printerPortInvalid'],
    ['an installed printer without a queue', { name: 'Front', system: true }, 'printerQueueRequired'],
  ])('refuses %s with its sentence', async (label, fields, error) => {
    const wrapper = await screen();
    await add(wrapper, fields);
    expect(shell.state.error).toBe(error);
    expect(shell.state.printers).toEqual([]);
  });

  it('lets the screen word the errors: no engine validation, the queue list starts on its prompt', async () => {
    const wrapper = await screen();
    expect(wrapper.find('form').attributes()).toHaveProperty('novalidate');
    await wrapper.find('select[name=connectionType]').setValue('SYSTEM');
    const queues = wrapper.findAll('select[name=systemName] option');
    expect(queues.map((o) => [o.text(), o.attributes('value'), o.attributes('disabled') !== undefined])).toEqual([
      ['choosePrinter', '', true], ['Kitchen queue', 'Kitchen queue', false],
    ]);
    expect(wrapper.find('select[name=systemName]').element.value).toBe('');
    await wrapper.find('select[name=systemName]').setValue('Kitchen queue');
    await wrapper.find('input[name=name]').setValue('Kitchen');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(shell.state.printers).toMatchObject([{ connectionType: 'SYSTEM', systemName: 'Kitchen queue', host: '' }]);
  });

  it('adds printers: the first becomes the default, a new drawer printer takes the drawer, name and address clear', async () => {
    const wrapper = await screen();
    await add(wrapper, { name: 'Front', drawer: true });
    await add(wrapper, { name: 'Back', host: '10.0.0.10', drawer: true });
    const [front, back] = shell.state.printers;
    expect([front.kickDrawer, back.kickDrawer]).toEqual([false, true]);
    expect(shell.state.routing.defaultPrinterId).toBe(front.id);
    expect(back).toMatchObject({ connectionType: 'NETWORK', port: 9100, width: '80mm', copyCount: 1, orderTypes: [] });
    expect(wrapper.find('input[name=name]').element.value).toBe('');
    expect(wrapper.find('input[name=host]').element.value).toBe('');
    expect(wrapper.find('input[name=kickDrawer]').element.checked).toBe(true);
    expect(wrapper.findAll('.printer-open-drawer')).toHaveLength(1);
  });

  it('opens the drawer after the confirmation, closing it only on success', async () => {
    const wrapper = await screen();
    await add(wrapper, { name: 'Front', drawer: true });
    await wrapper.find('.printer-open-drawer').trigger('click');
    expect(wrapper.find('[role=dialog]').text()).toContain('drawerCaution');
    answers.printer_send = new Error('Printer is unreachable; nothing was sent.');
    await wrapper.find('.printer-dialog-confirm').trigger('click');
    await flushPromises();
    expect(wrapper.find('.printer-dialog-error').text()).toBe('Printer is unreachable; nothing was sent.');
    answers.printer_send = { status: 'SENT' };
    await wrapper.find('.printer-dialog-confirm').trigger('click');
    await flushPromises();
    expect(wrapper.find('[role=dialog]').exists()).toBe(false);
    expect(calls.filter(([command]) => command === 'printer_send').at(-1)[1].payload).toBe('G3AAPHg=');
  });

  it('removing the default printer moves the default and drops its routes', () => {
    const a = { id: 'a' };
    const b = { id: 'b' };
    let next = addPrinter([], { defaultPrinterId: '', stationPrinters: {} }, a);
    next = addPrinter(next.printers, next.routing, b);
    next.routing.stationPrinters = { grill: 'a', bar: 'b' };
    expect(removePrinter(next.printers, next.routing, 'a')).toEqual({ printers: [b], routing: { defaultPrinterId: 'b', stationPrinters: { bar: 'b' } } });
    expect(removePrinter([a], { defaultPrinterId: 'a', stationPrinters: {} }, 'a').routing.defaultPrinterId).toBe('');
  });

  it('routes stations and lists the newest 30 jobs first', async () => {
    shell.state.printJobs = Array.from({ length: 35 }, (_, i) => ({ id: `j${i}`, documentKind: 'RECEIPT', status: i === 34 ? 'FAILED' : 'SENT', requestedAt: '2025-03-14T10:00:00Z', error: i === 34 ? 'Invalid print job' : undefined }));
    const wrapper = await screen();
    await add(wrapper, { name: 'Front' });
    await wrapper.find('input[name=station]').setValue('grill');
    await wrapper.find('select[name=routePrinter]').setValue(shell.state.printers[0].id);
    await wrapper.find('.route-save').trigger('click');
    await flushPromises();
    expect(shell.state.routing.stationPrinters).toEqual({ grill: shell.state.printers[0].id });
    expect(wrapper.find('.route-remove').attributes('aria-label')).toBe('removeStationRoute grill');
    const jobs = wrapper.findAll('.print-job');
    expect(jobs).toHaveLength(30);
    expect(jobs[0].text()).toContain('Invalid print job');
    expect(jobs[0].find('.print-job-status').text()).toBe('Failed');
  });

  it.each([
    ['Asia/Riyadh', '05/03/2025, 01:30'],
    ['America/New_York', '04/03/2025, 17:30'],
  ])('shows job times in the business time zone %s', async (timezone, shown) => {
    shell.signedInBusiness = () => ({ name: 'Shop', timezone });
    shell.state.printJobs = [{ id: 'j1', documentKind: 'RECEIPT', status: 'SENT', requestedAt: '2025-03-04T22:30:00Z' }];
    const wrapper = await screen();
    expect(wrapper.find('.print-job').text()).toContain(shown);
  });
});
